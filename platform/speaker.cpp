/*
 * Forwards each speaker request to the current machine, which carries it out.
 */
#include "platform/speaker.h"

#include "platform/machine.h"

namespace platform {

void SpeakerTone(unsigned hertz) { CurrentMachine().Tone(hertz); }
void SpeakerOff() { CurrentMachine().ToneOff(); }
void SpeakerBeep() { CurrentMachine().Beep(); }

}  // namespace platform
