#pragma once
// Finds the tones in a speaker recording: runs of a steady square (or any
// periodic) wave, and the silences between them. A tone's pitch comes from
// the spacing of its zero crossings; a change of spacing starts a new tone.
// The file is read as a stream, so a long recording costs no memory.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wavtones {

struct ToneSegment {
  uint64_t startSample = 0;
  uint64_t endSample = 0;  // one past the last
  unsigned hertz = 0;      // 0: silence
};

// Samples on the 16-bit scale in, segments out.
class ToneTracker {
 public:
  explicit ToneTracker(uint32_t rate) : rate_(rate), silenceHold_(rate / 50) {}

  void Add(int32_t sample) {
    uint64_t n = count_++;
    int sign = sample > Threshold ? 1 : sample < -Threshold ? -1 : 0;
    if (sign != 0) {
      if (!inRun_) StartRun(n);
      if (lastSign_ != 0 && sign != lastSign_) HalfPeriod(n);
      lastSign_ = sign;
      lastLoud_ = n;
    } else if (inRun_ && n - lastLoud_ > silenceHold_) {
      EndRun(lastLoud_ + 1);
    }
  }

  // Closes what is open at the end of the samples and answers every segment
  // in order, silences included, covering all the samples.
  std::vector<ToneSegment> Finish() {
    if (inRun_) EndRun(lastLoud_ + 1);
    Emit({silenceStart_, count_, 0});
    return segments_;
  }

 private:
  static constexpr int32_t Threshold = 655;  // 2% of full scale

  struct Current {
    uint64_t start = 0, end = 0;
    uint64_t lengthSum = 0;  // of the half periods that set the pitch
    uint64_t lengths = 0;
  };

  static bool Matches(uint64_t length, double reference) {
    double tolerance = reference * 0.15 < 1.5 ? 1.5 : reference * 0.15;
    double d = static_cast<double>(length) - reference;
    return d <= tolerance && -d <= tolerance;
  }

  void StartRun(uint64_t n) {
    Emit({silenceStart_, n, 0});
    inRun_ = true;
    crossing_ = n;
    lastSign_ = 0;
    haveCurrent_ = havePending_ = false;
  }

  void EndRun(uint64_t end) {
    HalfPeriod(end);
    if (havePending_) current_.end = pending_.end;  // a cut-off last half period
    if (haveCurrent_) EmitCurrent();
    inRun_ = false;
    lastSign_ = 0;
    silenceStart_ = end;
  }

  void HalfPeriod(uint64_t at) {
    Current h{crossing_, at, at - crossing_, 1};
    crossing_ = at;
    if (h.lengthSum == 0) return;
    if (!haveCurrent_) {
      current_ = h;
      haveCurrent_ = true;
      return;
    }
    double reference = static_cast<double>(current_.lengthSum) / static_cast<double>(current_.lengths);
    if (Matches(h.lengthSum, reference)) {
      // One odd half period inside a steady tone is a glitch, not a change.
      if (havePending_) current_.end = pending_.end;
      havePending_ = false;
      current_.end = h.end;
      current_.lengthSum += h.lengthSum;
      ++current_.lengths;
      return;
    }
    if (current_.lengths == 1) {
      // A single half period at the start of a tone sets no pitch yet.
      current_.end = h.end;
      current_.lengthSum = h.lengthSum;
      return;
    }
    if (!havePending_) {
      pending_ = h;
      havePending_ = true;
      return;
    }
    // Two in a row that do not fit: the tone has changed at the first of them.
    EmitCurrent();
    Current next{pending_.start, h.end, h.lengthSum, 1};
    if (Matches(pending_.lengthSum, static_cast<double>(h.lengthSum))) {
      next.lengthSum += pending_.lengthSum;
      next.lengths = 2;
    }
    current_ = next;
    haveCurrent_ = true;
    havePending_ = false;
  }

  void EmitCurrent() {
    haveCurrent_ = false;
    // Less than a whole period has no pitch of its own: it is the tail of
    // the tone before it.
    if (current_.lengths < 2 && !segments_.empty() && segments_.back().hertz != 0 &&
        segments_.back().endSample == current_.start) {
      segments_.back().endSample = current_.end;
      return;
    }
    double halfPeriod = static_cast<double>(current_.lengthSum) / static_cast<double>(current_.lengths);
    auto hertz = static_cast<unsigned>(rate_ / (2 * halfPeriod) + 0.5);
    Emit({current_.start, current_.end, hertz == 0 ? 1u : hertz});
  }

  void Emit(ToneSegment segment) {
    if (segment.endSample <= segment.startSample) return;
    if (!segments_.empty() && segments_.back().hertz == segment.hertz &&
        segments_.back().endSample == segment.startSample) {
      segments_.back().endSample = segment.endSample;
      return;
    }
    segments_.push_back(segment);
  }

  uint32_t rate_;
  uint64_t silenceHold_;
  uint64_t count_ = 0;
  bool inRun_ = false;
  int lastSign_ = 0;
  uint64_t lastLoud_ = 0;
  uint64_t crossing_ = 0;
  uint64_t silenceStart_ = 0;
  bool haveCurrent_ = false, havePending_ = false;
  Current current_, pending_;
  std::vector<ToneSegment> segments_;
};

struct WavInfo {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint64_t samples = 0;  // per channel
};

inline uint32_t LittleEndian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// Reads a PCM WAV file (8 or 16 bits, first channel) into the tracker. A data
// size of 0 or past the end of the file (a recording never finished) means
// "to the end of the file".
inline bool ReadWavTones(const std::string& path, WavInfo& info, std::vector<ToneSegment>& segments,
                         std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};

  uint8_t riff[12];
  if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = path + ": not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[8];
    if (std::fread(chunk, 1, 8, file) != 8) {
      error = path + (haveFormat ? ": no data chunk" : ": no fmt chunk");
      return false;
    }
    uint32_t size = LittleEndian(chunk + 4, 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t format[16];
      if (size < 16 || std::fread(format, 1, 16, file) != 16) {
        error = path + ": short fmt chunk";
        return false;
      }
      uint16_t tag = static_cast<uint16_t>(LittleEndian(format, 2));
      info.channels = static_cast<uint16_t>(LittleEndian(format + 2, 2));
      info.rate = LittleEndian(format + 4, 4);
      info.bits = static_cast<uint16_t>(LittleEndian(format + 14, 2));
      if ((tag != 1 && tag != 0xFFFE) || info.channels == 0 || info.rate == 0 ||
          (info.bits != 8 && info.bits != 16)) {
        error = path + ": only 8- or 16-bit PCM is understood";
        return false;
      }
      haveFormat = true;
      if (std::fseek(file, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0) {
        error = path + ": short fmt chunk";
        return false;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        error = path + ": data before fmt";
        return false;
      }
      uint64_t remaining = size == 0 ? UINT64_MAX : size;
      size_t frame = static_cast<size_t>(info.channels) * (info.bits / 8);
      ToneTracker tracker(info.rate);
      std::vector<uint8_t> buffer(frame * 4096);
      while (remaining >= frame) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining / frame * frame));
        size_t got = std::fread(buffer.data(), 1, want, file);
        size_t frames = got / frame;
        for (size_t i = 0; i < frames; ++i) {
          const uint8_t* p = buffer.data() + i * frame;
          int32_t sample = info.bits == 8 ? (static_cast<int32_t>(p[0]) - 128) * 256
                                          : static_cast<int16_t>(LittleEndian(p, 2));
          tracker.Add(sample);
        }
        info.samples += frames;
        remaining -= frames * frame;
        if (got < want) break;  // the file ends early
      }
      segments = tracker.Finish();
      return true;
    } else if (std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
      error = path + ": truncated chunk";
      return false;
    }
  }
}

// Milliseconds of a sample position, rounded.
inline uint64_t SampleMs(uint64_t sample, uint32_t rate) { return (sample * 1000 + rate / 2) / rate; }

}  // namespace wavtones
