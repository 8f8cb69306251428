#pragma once
// Where the host sends the speaker: the PC speaker, a WAV recording, the
// terminal bell, or nowhere. Chosen by CHIMEWELL_SPEAKER.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::host {

class SpeakerBackend {
 public:
  virtual ~SpeakerBackend() = default;
  // nowMs is the machine's clock, so a recording keeps real time.
  virtual void Tone(unsigned hertz, uint64_t nowMs) = 0;
  virtual void Off(uint64_t nowMs) = 0;
  virtual void Beep(uint64_t nowMs) = 0;
  // Silences the speaker and finishes a recording; called at every end.
  virtual void Close(uint64_t nowMs) = 0;
};

// setting: "pcspkr", "alsa" or "alsa:DEVICE", "wav:PATH", "bell", "none", or
// "" for the default (the PC speaker when the machine has one, else the bell). ringBell writes BEL to the
// sysop's terminal. On a bad setting answers nullptr and sets error.
std::unique_ptr<SpeakerBackend> OpenSpeaker(const std::string& setting, std::function<void()> ringBell,
                                            uint64_t nowMs, std::string& error);

// A sound card through ALSA: device as ALSA names it ("" is "default").
// Answers nullptr and sets error when it cannot be opened.
std::unique_ptr<SpeakerBackend> OpenSoundCardSpeaker(const std::string& device, std::string& error);

}  // namespace platform::host
