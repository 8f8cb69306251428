// The speaker on a sound card through ALSA. A thread of its own keeps the
// card fed while a tone sounds, so the tone lasts however long the door takes
// between its speaker calls; while all is quiet the thread sleeps and the card
// is stopped, so an idle door still costs nothing.
//
// The ALSA library is loaded when a sound-card speaker is first opened, not
// when the door starts: most doors never use it, and loading it (and the
// libraries it needs) at every start costs each caller time before the logo.

#include "platform/host/speaker_backend.h"

#ifdef CHIMEWELL_HAVE_ALSA

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/host/square_wave.h"

namespace platform::host {

namespace {

constexpr unsigned CardRate = 8000;
constexpr int16_t CardAmplitude = 6000;
constexpr unsigned CardLatencyUs = 40000;  // how far the card's buffer runs ahead
constexpr size_t PeriodFrames = CardRate / 100;  // 10 ms a write
constexpr size_t BellFrames = CardRate * BellMs / 1000;

// The ALSA library's soname, as the package that installs it names it.
constexpr const char* AlsaLibrary = "libasound.so.2";

// The ALSA functions the speaker calls, looked up in the library once.
struct Alsa {
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_drain) pcm_drain;
  decltype(&snd_pcm_prepare) pcm_prepare;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_strerror) error_text;
  decltype(&snd_config_update_free_global) config_update_free_global;
};

// Loads LIBRARY and finds the functions in it; false with the reason in
// error. The library is never unloaded: ALSA keeps global state, and a second
// speaker finds it loaded already.
bool LoadAlsa(const char* library, Alsa& alsa, std::string& error) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = std::string("the ALSA library cannot be loaded (") + (why != nullptr ? why : library) +
            "); install it (Debian: libasound2) or choose another speaker";
    return false;
  }
  bool complete = true;
  auto find = [&](auto& function, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr && complete) {
      error = std::string("the ALSA library ") + library + " has no " + name;
      complete = false;
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  find(alsa.lib_error_set_handler, "snd_lib_error_set_handler");
  find(alsa.pcm_open, "snd_pcm_open");
  find(alsa.pcm_set_params, "snd_pcm_set_params");
  find(alsa.pcm_close, "snd_pcm_close");
  find(alsa.pcm_drop, "snd_pcm_drop");
  find(alsa.pcm_drain, "snd_pcm_drain");
  find(alsa.pcm_prepare, "snd_pcm_prepare");
  find(alsa.pcm_writei, "snd_pcm_writei");
  find(alsa.pcm_recover, "snd_pcm_recover");
  find(alsa.error_text, "snd_strerror");
  find(alsa.config_update_free_global, "snd_config_update_free_global");
  return complete;
}

class SoundCardSpeaker final : public SpeakerBackend {
 public:
  SoundCardSpeaker(const Alsa& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm), thread_([this] { Run(); }) {}
  ~SoundCardSpeaker() override { Close(0); }

  void Tone(unsigned hertz, uint64_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    toneHz_ = hertz;
    wake_.notify_one();
  }
  void Off(uint64_t nowMs) override { Tone(0, nowMs); }
  void Beep(uint64_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    bellFrames_ = BellFrames;
    wake_.notify_one();
  }
  void Close(uint64_t) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (closed_) return;
      closed_ = true;
      wake_.notify_one();
    }
    thread_.join();
    alsa_.pcm_drop(pcm_);
    alsa_.pcm_close(pcm_);
    alsa_.config_update_free_global();
  }

 private:
  void Run() {
    SquareWave wave(CardRate, CardAmplitude);
    int16_t period[PeriodFrames];
    bool playing = false;
    unsigned lastHz = 0;
    auto started = std::chrono::steady_clock::now();
    uint64_t framesWritten = 0;
    for (;;) {
      unsigned hertz;
      size_t bell;
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (playing && toneHz_ == 0 && bellFrames_ == 0) {
          // A tone stops at once, not after what is buffered; a bell plays out.
          if (lastHz != 0) {
            alsa_.pcm_drop(pcm_);
          } else {
            hold.unlock();
            alsa_.pcm_drain(pcm_);
            hold.lock();
          }
          playing = false;
          continue;
        }
        wake_.wait(hold, [this] { return closed_ || toneHz_ != 0 || bellFrames_ != 0; });
        if (closed_) return;
        hertz = toneHz_;
        bell = std::min(bellFrames_, PeriodFrames);
        bellFrames_ -= bell;
      }
      if (!playing) {
        if (alsa_.pcm_prepare(pcm_) < 0) return;
        playing = true;
        started = std::chrono::steady_clock::now();
        framesWritten = 0;
      }
      if (hertz != lastHz) wave.Restart();
      lastHz = hertz;
      wave.Fill(period, bell, BellHz);
      wave.Fill(period + bell, PeriodFrames - bell, hertz);
      snd_pcm_sframes_t written = alsa_.pcm_writei(pcm_, period, PeriodFrames);
      if (written < 0 && alsa_.pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return;
      framesWritten += PeriodFrames;
      // A device that takes samples faster than it plays them (a null sink)
      // must not turn this loop into a spin.
      auto due = started + std::chrono::microseconds(framesWritten * 1000000 / CardRate) -
                 std::chrono::microseconds(CardLatencyUs);
      if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
    }
  }

  const Alsa alsa_;
  snd_pcm_t* pcm_;
  std::mutex lock_;
  std::condition_variable wake_;
  unsigned toneHz_ = 0;
  size_t bellFrames_ = 0;
  bool closed_ = false;
  std::thread thread_;  // last: it starts once everything it uses is set
};

// ALSA's own messages would land on the sysop's screen; its failures are
// reported through the error text instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<SpeakerBackend> OpenSoundCardSpeaker(const std::string& device, std::string& error) {
  return OpenSoundCardSpeakerFrom(AlsaLibrary, device, error);
}

std::unique_ptr<SpeakerBackend> OpenSoundCardSpeakerFrom(const char* library, const std::string& device,
                                                         std::string& error) {
  const std::string name = device.empty() ? "default" : device;
  std::string missing;
  Alsa loaded{};
  if (!LoadAlsa(library, loaded, missing)) {
    error = "cannot play on the sound device " + name + ": " + missing;
    return nullptr;
  }
  const Alsa* alsa = &loaded;
  alsa->lib_error_set_handler(QuietAlsa);
  snd_pcm_t* pcm = nullptr;
  int result = alsa->pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (result >= 0)
    result = alsa->pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, CardRate, 1,
                                  CardLatencyUs);
  if (result < 0) {
    error = "cannot play on the sound device " + name + ": " + alsa->error_text(result);
    if (pcm != nullptr) alsa->pcm_close(pcm);
    alsa->config_update_free_global();
    return nullptr;
  }
  return std::make_unique<SoundCardSpeaker>(*alsa, pcm);
}

}  // namespace platform::host

#else

namespace platform::host {

std::unique_ptr<SpeakerBackend> OpenSoundCardSpeaker(const std::string& device, std::string& error) {
  return OpenSoundCardSpeakerFrom("", device, error);
}

std::unique_ptr<SpeakerBackend> OpenSoundCardSpeakerFrom(const char*, const std::string&, std::string& error) {
  error = "this build of Chimewell has no sound-card support (it was built without ALSA)";
  return nullptr;
}

}  // namespace platform::host

#endif
