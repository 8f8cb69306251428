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

// The forms of CHIMEWELL_SPEAKER, as a start-up failure lists them.
constexpr const char* SpeakerSettingForms = "pcspkr, alsa, alsa:DEVICE, wav:PATH, bell, none";

// setting: "pcspkr", "alsa" or "alsa:DEVICE", "wav:PATH", "bell", "none", or
// "" for the default (the PC speaker when the machine has one, else the
// bell, which never fails).
bool SpeakerSettingWellFormed(const std::string& setting);

// The speaker of the setting; ringBell writes BEL to the sysop's terminal.
// Answers nullptr, and says why in problem, when the setting is malformed or
// its speaker cannot be opened.
std::unique_ptr<SpeakerBackend> OpenSpeaker(const std::string& setting, std::function<void()> ringBell,
                                            uint64_t nowMs, std::string& problem);

// A sound card through ALSA: device as ALSA names it ("" is "default").
// Answers nullptr and sets error when it cannot be opened.
std::unique_ptr<SpeakerBackend> OpenSoundCardSpeaker(const std::string& device, std::string& error);
// The same with the ALSA library loaded from LIBRARY (a soname or a path)
// instead of the system's; for tests of a missing library.
std::unique_ptr<SpeakerBackend> OpenSoundCardSpeakerFrom(const char* library, const std::string& device,
                                                         std::string& error);

}  // namespace platform::host
