/*
 * Opens the speaker a setting asks for and carries out its tones and beeps on the PC speaker, the
 * terminal's bell or a WAV file, or drops them; the ALSA forms are passed on to the sound-card
 * code. OpenSpeaker checks the form, picks the backend and hands back the reason when opening
 * fails. The PC speaker works through a ToneOutput, looked for among the input devices first and
 * on the consoles after. The recorder has no thread: its calls first fill the file up to their
 * nowMs, and Close then writes the final sizes.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

#include "platform/host/speaker_backend.h"
#include "platform/host/square_wave.h"

namespace platform::host {

namespace {

// Call it right after the failure, before another library call can change errno.
std::string ErrnoText() { return std::strerror(errno); }

class SilentSpeaker : public SpeakerBackend {
 public:
  void Tone(unsigned, uint64_t) override {}
  void Off(uint64_t) override {}
  void Beep(uint64_t) override {}
  void Close(uint64_t) override {}
};

// The terminal's bell stands in for the speaker: one ring for each new tone.
class BellSpeaker : public SpeakerBackend {
 public:
  explicit BellSpeaker(std::function<void()> ringBell) : ringBell_(std::move(ringBell)) {}
  void Tone(unsigned hertz, uint64_t nowMs) override {
    if (hertz == 0) return Off(nowMs);
    // Tones of 440, 440 and 880 ring twice; after Off, 440 rings again because toneHz_ is back at
    // 0. The test of ringBell_ matters: calling an empty std::function throws.
    if (hertz != toneHz_ && ringBell_) ringBell_();
    toneHz_ = hertz;
  }
  void Off(uint64_t) override { toneHz_ = 0; }
  void Beep(uint64_t) override {
    if (ringBell_) ringBell_();
  }
  void Close(uint64_t) override { toneHz_ = 0; }

 private:
  std::function<void()> ringBell_;
  unsigned toneHz_ = 0;
};

// ---------------------------------------------------------------------------
// The PC speaker, through the kernel's speaker input device or the console's
// tone ioctl.

class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  // 0 stops the tone.
  virtual bool Sound(unsigned hertz) = 0;
};

// Both drivers take tones the 8253 can make; outside that they go silent.
unsigned ClampHz(unsigned hertz) { return hertz == 0 ? 0 : std::clamp(hertz, 20u, 20000u); }

class InputDeviceTone : public ToneOutput {
 public:
  // Takes over the descriptor and closes it when destroyed; ConsoleTone does the same.
  explicit InputDeviceTone(int fd) : fd_(fd) {}
  ~InputDeviceTone() override { ::close(fd_); }
  bool Sound(unsigned hertz) override {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = static_cast<int>(ClampHz(hertz));
    return ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
  }

 private:
  int fd_;
};

class ConsoleTone : public ToneOutput {
 public:
  explicit ConsoleTone(int fd) : fd_(fd) {}
  ~ConsoleTone() override { ::close(fd_); }
  bool Sound(unsigned hertz) override {
    unsigned hz = ClampHz(hertz);
    // The ioctl takes the timer's divisor, not a frequency: 440 Hz gives 1193180 / 440 = 2711. The
    // clamp's lower end, 20 Hz, gives 59659, which still fits the timer's 16 bits. 0 is kept
    // apart, as it means stop and cannot be divided by.
    unsigned long count = hz == 0 ? 0 : 1193180ul / hz;
    return ::ioctl(fd_, KIOCSOUND, count) == 0;
  }

 private:
  int fd_;
};

bool IsPcSpeakerDevice(int fd) {
  char name[64] = {};
  // Asking for one byte less than the zeroed buffer holds keeps the name terminated, however long
  // it is.
  if (::ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) return false;
  if (std::strcmp(name, "PC Speaker") != 0) return false;
  unsigned long sounds = 0;
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), &sounds) < 0) return false;
  // Bit n of the mask stands for sound code n. A device of the right name that cannot play tones
  // is turned down here.
  return (sounds & (1ul << SND_TONE)) != 0;
}

std::vector<std::string> InputDeviceCandidates() {
  std::vector<std::string> paths;
  // The by-path name says what the device is without opening it.
  if (DIR* dir = ::opendir("/dev/input/by-path")) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strstr(entry->d_name, "pcspkr") != nullptr)
        paths.push_back(std::string("/dev/input/by-path/") + entry->d_name);
    }
    ::closedir(dir);
  }
  // readdir gives no fixed order, so each group is sorted to make the choice repeatable. The order
  // is that of text: event10 comes before event2.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> events;
  if (DIR* dir = ::opendir("/dev/input")) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, "event", 5) == 0) events.push_back(std::string("/dev/input/") + entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(events.begin(), events.end());
  // The by-path names stay in front, so they are tried first. A speaker may be listed twice, once
  // by each name.
  paths.insert(paths.end(), events.begin(), events.end());
  return paths;
}

std::unique_ptr<ToneOutput> OpenInputDeviceTone(std::vector<std::string>& failures) {
  // Set once a speaker turns up, even one that would not open or sound, so that the "no input
  // device" text is added only when there was none.
  bool found = false;
  for (const std::string& path : InputDeviceCandidates()) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      // Without opening it, only its by-path name says it is the speaker.
      if (path.find("pcspkr") != std::string::npos) {
        failures.push_back(path + ": " + ErrnoText());
        found = true;
      }
      // Other event devices that cannot be opened are passed over silently: nothing shows that
      // they are speakers, and their errors would only clutter the report.
      continue;
    }
    if (!IsPcSpeakerDevice(fd)) {
      ::close(fd);
      continue;
    }
    found = true;
    auto tone = std::make_unique<InputDeviceTone>(fd);
    // Stopping a tone that is not sounding is a silent trial of the device. If it fails, errno is
    // read below before the tone's destructor closes the descriptor at the end of the pass.
    if (tone->Sound(0)) return tone;
    failures.push_back(path + ": " + ErrnoText());
  }
  if (!found) failures.push_back("no \"PC Speaker\" input device");
  return nullptr;
}

std::unique_ptr<ToneOutput> OpenConsoleTone(std::vector<std::string>& failures) {
  for (const char* path : {"/dev/console", "/dev/tty0", "/dev/tty"}) {
    // O_NOCTTY keeps the terminal opened here from becoming the program's controlling terminal.
    int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      failures.push_back(std::string(path) + ": " + ErrnoText());
      continue;
    }
    auto tone = std::make_unique<ConsoleTone>(fd);
    if (tone->Sound(0)) return tone;
    failures.push_back(std::string(path) + ": no console tone (" + ErrnoText() + ")");
  }
  return nullptr;
}

class PcSpeaker final : public SpeakerBackend {
 public:
  explicit PcSpeaker(std::unique_ptr<ToneOutput> output) : output_(std::move(output)) {}
  // Silences the output even if Close was never called; output_ is destroyed after this and closes
  // the device.
  ~PcSpeaker() override { output_->Sound(0); }
  void Tone(unsigned hertz, uint64_t) override {
    // An unchanged frequency is not sent again. toneHz_ keeps the value asked for, not the clamped
    // one.
    if (hertz != toneHz_) output_->Sound(hertz);
    toneHz_ = hertz;
  }
  void Off(uint64_t nowMs) override { Tone(0, nowMs); }
  // As the BIOS bell does, the beep holds the program while it sounds.
  void Beep(uint64_t) override {
    output_->Sound(BellHz);
    // All of the pause goes into the nanoseconds field, which must stay below one second, so
    // BellMs has to be under 1000.
    timespec pause{0, static_cast<long>(BellMs) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in pause, so the next
    // pass sleeps only the remainder.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    // Goes back to the tone the beep interrupted, or to silence when toneHz_ is 0.
    output_->Sound(toneHz_);
  }
  void Close(uint64_t nowMs) override { Tone(0, nowMs); }

 private:
  std::unique_ptr<ToneOutput> output_;
  unsigned toneHz_ = 0;
};

std::unique_ptr<SpeakerBackend> OpenPcSpeaker(std::string& error) {
  std::vector<std::string> failures;
  std::unique_ptr<ToneOutput> output = OpenInputDeviceTone(failures);
  if (!output) output = OpenConsoleTone(failures);
  if (output) return std::make_unique<PcSpeaker>(std::move(output));
  error = "no usable PC speaker:";
  // Both searches add to one list, giving for example: no usable PC speaker: no "PC Speaker" input
  // device; /dev/console: Permission denied.
  for (size_t i = 0; i < failures.size(); ++i) error += (i == 0 ? " " : "; ") + failures[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// A recording in real time: mono 16-bit PCM, silence included, written as it
// goes so a long run costs disk, not memory.

constexpr uint32_t WavRate = 22050;
constexpr int16_t WavAmplitude = 8000;
// The RIFF sizes are 32 bits; a recording stops growing before they overflow.
constexpr uint64_t WavMaxDataBytes = 0xFFFFFFFFull - 36 - 1;

using WavHeaderBytes = std::array<uint8_t, 44>;

// Stores the lowest byte first, whatever the machine's own order: 22050 (0x5622) in 4 bytes
// becomes 22 56 00 00.
void PutLe(WavHeaderBytes& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

WavHeaderBytes WavHeader(uint32_t dataBytes) {
  WavHeaderBytes h{};
  std::memcpy(&h[0], "RIFF", 4);
  // This size leaves out the first 8 bytes of the file: 2205 samples are 4410 data bytes, so it is
  // 4446.
  PutLe(h, 4, 36 + dataBytes, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLe(h, 16, 16, 4);
  PutLe(h, 20, 1, 2);  // PCM
  PutLe(h, 22, 1, 2);  // mono
  PutLe(h, 24, WavRate, 4);
  PutLe(h, 28, WavRate * 2, 4);  // bytes a second
  PutLe(h, 32, 2, 2);            // bytes a sample
  PutLe(h, 34, 16, 2);
  std::memcpy(&h[36], "data", 4);
  PutLe(h, 40, dataBytes, 4);
  return h;
}

class WavRecorder final : public SpeakerBackend {
 public:
  WavRecorder(std::FILE* file, uint64_t nowMs) : file_(file), startMs_(nowMs) {}
  ~WavRecorder() override { Close(lastMs_); }

  void Tone(unsigned hertz, uint64_t nowMs) override {
    // The time that has passed belongs to the old tone, so it must be written before toneHz_
    // changes.
    RecordUntil(nowMs);
    if (hertz != toneHz_) wave_.Restart();
    toneHz_ = hertz;
  }
  void Off(uint64_t nowMs) override { Tone(0, nowMs); }
  void Beep(uint64_t nowMs) override {
    RecordUntil(nowMs);
    // Beeps do not queue: a second one during the first only moves the end. A tone set meanwhile
    // is heard once the bell is over.
    bellUntilMs_ = nowMs + BellMs;
  }
  void Close(uint64_t nowMs) override {
    // The destructor calls Close again, so a recorder already closed must do nothing here.
    if (file_ == nullptr) return;
    RecordUntil(nowMs);
    // The sizes are known only now, so the header written at opening is overwritten in place.
    WavHeaderBytes header = WavHeader(static_cast<uint32_t>(samples_ * 2));
    if (std::fseek(file_, 0, SEEK_SET) == 0) std::fwrite(header.data(), 1, header.size(), file_);
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  // Writes the present state from the last change up to nowMs.
  void RecordUntil(uint64_t nowMs) {
    // A clock that steps back records nothing, and lastMs_ - startMs_ cannot go below zero.
    if (nowMs > lastMs_) lastMs_ = nowMs;
    if (file_ == nullptr || failed_) return;
    // Counted from the start, not added up call by call, so rounding does not build up: twenty
    // calls 1 ms apart reach 441 samples, not 20 times 22 = 440.
    uint64_t target = std::min((lastMs_ - startMs_) * WavRate / 1000, WavMaxDataBytes / 2);
    uint64_t bellMs = bellUntilMs_ > startMs_ ? bellUntilMs_ - startMs_ : 0;
    uint64_t bellEnd = (bellMs * WavRate + 999) / 1000;  // first sample after the bell
    uint8_t chunk[8192];
    // Each pass writes one run of a single frequency, at most 4096 samples. With a target of 5000
    // and a bell ending at 2205, the passes write 2205 samples of bell and then 2795 of the tone.
    while (samples_ < target) {
      bool bell = samples_ < bellEnd;
      unsigned hertz = bell ? BellHz : toneHz_;
      uint64_t runEnd = bell ? std::min(target, bellEnd) : target;
      size_t count = static_cast<size_t>(std::min<uint64_t>(runEnd - samples_, sizeof chunk / 2));
      int16_t samples[sizeof chunk / 2];
      wave_.Fill(samples, count, hertz);
      for (size_t i = 0; i < count; ++i) {
        chunk[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        chunk[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
      }
      size_t written = std::fwrite(chunk, 2, count, file_);
      samples_ += written;
      if (written != count) {
        failed_ = true;  // disk full: the header will still tell what was written
        return;
      }
    }
  }

  std::FILE* file_;
  uint64_t startMs_;
  // Must be declared after startMs_, since members are initialised in that order and this one
  // reads it.
  uint64_t lastMs_ = startMs_;
  uint64_t samples_ = 0;
  unsigned toneHz_ = 0;
  uint64_t bellUntilMs_ = 0;
  SquareWave wave_{WavRate, WavAmplitude};
  bool failed_ = false;
};

std::unique_ptr<SpeakerBackend> OpenWavRecorder(const std::string& path, uint64_t nowMs, std::string& error) {
  if (path.empty()) {
    error = "needs the path of the recording, as in wav:/tmp/speaker.wav";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create the recording " + path + ": " + ErrnoText();
    return nullptr;
  }
  WavHeaderBytes header = WavHeader(0);
  // The flush makes a full disk show at opening, while a reason can still be given. The file is
  // left positioned after the header, where the samples go.
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0) {
    error = "cannot write the recording " + path + ": " + ErrnoText();
    std::fclose(file);
    return nullptr;
  }
  return std::make_unique<WavRecorder>(file, nowMs);
}

}  // namespace

bool SpeakerSettingWellFormed(const std::string& setting) {
  for (const char* exact : {"", "pcspkr", "alsa", "bell", "none"})
    if (setting == exact) return true;
  // A prefix with nothing after it is refused: "alsa:" is no longer than its prefix.
  for (const std::string prefix : {"alsa:", "wav:"})
    if (setting.rfind(prefix, 0) == 0 && setting.size() > prefix.size()) return true;
  return false;
}

std::unique_ptr<SpeakerBackend> OpenSpeaker(const std::string& setting, std::function<void()> ringBell,
                                            uint64_t nowMs, std::string& problem) {
  problem.clear();
  std::unique_ptr<SpeakerBackend> speaker;
  if (setting.empty()) {
    speaker = OpenPcSpeaker(problem);
    // With no setting given, a missing PC speaker is no failure: the bell takes over and the
    // reason is dropped.
    problem.clear();
    if (!speaker) speaker = std::make_unique<BellSpeaker>(std::move(ringBell));
    return speaker;
  }
  if (!SpeakerSettingWellFormed(setting)) {
    problem = std::string("not one of ") + SpeakerSettingForms;
    return nullptr;
  }
  if (setting == "pcspkr") {
    speaker = OpenPcSpeaker(problem);
  } else if (setting == "alsa") {
    speaker = OpenSoundCardSpeaker("", problem);
  } else if (setting.rfind("alsa:", 0) == 0) {
    // Only the prefix is cut off, so colons in the device's name stay: "alsa:hw:0" opens "hw:0".
    speaker = OpenSoundCardSpeaker(setting.substr(5), problem);
  } else if (setting.rfind("wav:", 0) == 0) {
    speaker = OpenWavRecorder(setting.substr(4), nowMs, problem);
  } else if (setting == "bell") {
    speaker = std::make_unique<BellSpeaker>(std::move(ringBell));
  } else {
    // Only "none" gets this far. A form added to SpeakerSettingWellFormed needs its own branch
    // above, or it would be silent without a problem being reported.
    speaker = std::make_unique<SilentSpeaker>();
  }
  return speaker;
}

}  // namespace platform::host
