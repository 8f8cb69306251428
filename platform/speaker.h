#pragma once
// The PC speaker: one tone at a time until the next tone or stop.

namespace platform {

void SpeakerTone(unsigned hertz);
void SpeakerOff();
void SpeakerBeep();  // what BEL written to the console sounds

}  // namespace platform
