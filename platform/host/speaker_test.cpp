/*
 * Exercises the host speakers through OpenSpeaker, which turns a setting such as "wav:PATH" or
 * "bell" into a SpeakerBackend. Calls carry their own millisecond times, so a recording of minutes
 * is made without waiting. The WAV tests drive a speaker, close it, then read the file back, as
 * raw bytes or through wavtones, and compare it with the script. The bell tests count rings
 * through a callback, the failure tests check the error text, and SquareWave is filled directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/speaker_backend.h"
#include "platform/host/square_wave.h"
#include "tools/wav_tones.h"

using platform::host::OpenSoundCardSpeakerFrom;
using platform::host::OpenSpeaker;
using platform::host::SpeakerBackend;
using platform::host::SquareWave;

namespace {

// Owns a fresh directory for one test and removes it with its contents at scope end. Tests declare
// it before the speaker, so it is destroyed after it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "chimewell-speaker-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer. On
    // failure path stays empty, which the destructor takes as nothing to remove.
    path = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Reads unformatted bytes, so whitespace values survive. A file that cannot be opened gives an
// empty vector, which is why callers check the size before indexing.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// There is no bounds check here: at + bytes must lie within b.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) { return wavtones::LittleEndian(b.data() + at, bytes); }

int16_t SampleAt(const std::vector<uint8_t>& b, size_t index) {
  // Samples follow the 44-byte header, two bytes each. The cast restores the sign: 0xE890 reads as
  // 59536 and becomes -6000.
  return static_cast<int16_t>(Le(b, 44 + 2 * index, 2));
}

// Uses EXPECT because ASSERT cannot return from a function with a result, so callers must check
// for null themselves. rings is held by pointer and has to outlive the speaker.
std::unique_ptr<SpeakerBackend> OpenOrFail(const std::string& setting, uint64_t nowMs, int* rings = nullptr) {
  std::string error;
  auto speaker = OpenSpeaker(setting, [rings] { if (rings) ++*rings; }, nowMs, error);
  EXPECT_NE(speaker, nullptr) << error;
  EXPECT_EQ(error, "");
  return speaker;
}

// The scripted page step: 200 ms silence, 100 ms 125 Hz, 200 ms 250 Hz, off.
TEST(WavSpeaker, RecordsTheScheduleInRealTime) {
  TempDir dir;
  std::string path = dir.path + "/run.wav";
  // Ten hours in milliseconds: the recording must count from the time of opening, not from zero,
  // or its length would be far from 600 ms.
  const uint64_t t0 = 36000000;
  {
    // The inner block destroys the speaker before the file is read back.
    auto speaker = OpenOrFail("wav:" + path, t0);
    ASSERT_NE(speaker, nullptr);
    speaker->Off(t0);
    speaker->Tone(125, t0 + 200);
    speaker->Tone(250, t0 + 300);
    speaker->Off(t0 + 500);
    speaker->Close(t0 + 600);
  }
  std::vector<uint8_t> wav = ReadAll(path);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le(wav, 16, 4), 16u);     // fmt size
  EXPECT_EQ(Le(wav, 20, 2), 1u);      // PCM
  EXPECT_EQ(Le(wav, 22, 2), 1u);      // mono
  uint32_t rate = Le(wav, 24, 4);
  EXPECT_GE(rate, 8000u);
  EXPECT_EQ(Le(wav, 34, 2), 16u);     // bits
  EXPECT_EQ(Le(wav, 28, 4), rate * 2);
  EXPECT_EQ(Le(wav, 32, 2), 2u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  uint32_t dataBytes = Le(wav, 40, 4);
  // At 8000 samples a second, 600 ms is 4800 samples, or 9600 bytes.
  EXPECT_EQ(dataBytes, rate * 600 / 1000 * 2);
  // The RIFF size leaves out the first 8 bytes of the file, hence 36 of the 44 header bytes plus
  // the data.
  EXPECT_EQ(Le(wav, 4, 4), 36 + dataBytes);
  ASSERT_EQ(wav.size(), 44 + dataBytes);

  struct Segment {
    uint64_t fromMs, toMs;
    unsigned hertz;
  } segments[] = {{0, 200, 0}, {200, 300, 125}, {300, 500, 250}, {500, 600, 0}};
  for (const Segment& s : segments) {
    SCOPED_TRACE(std::to_string(s.fromMs) + ".." + std::to_string(s.toMs) + " ms");
    size_t from = s.fromMs * rate / 1000, to = s.toMs * rate / 1000;
    int crossings = 0;
    bool loud = true;
    for (size_t i = from; i < to; ++i) {
      if (SampleAt(wav, i) == 0) loud = false;
      // Starting after from keeps the jump in from the previous segment out of the count. Zero
      // counts as not negative, so silence has no crossings.
      if (i > from && (SampleAt(wav, i) < 0) != (SampleAt(wav, i - 1) < 0)) ++crossings;
    }
    // Two crossings make one cycle. In 100 ms, 125 Hz has 25 half periods and may show only 24
    // crossings between them, which gives 120 Hz, still inside the 5% allowed below.
    double hertz = crossings * 1000.0 / (2.0 * static_cast<double>(s.toMs - s.fromMs));
    if (s.hertz == 0) {
      EXPECT_EQ(crossings, 0);
      for (size_t i = from; i < to; ++i) ASSERT_EQ(SampleAt(wav, i), 0) << i;
    } else {
      EXPECT_TRUE(loud);
      EXPECT_NEAR(hertz, s.hertz, s.hertz * 0.05);
    }
  }

  // The analyser the end-to-end tests use finds the same schedule.
  wavtones::WavInfo info;
  std::vector<wavtones::ToneSegment> found;
  std::string error;
  ASSERT_TRUE(wavtones::ReadWavTones(path, info, found, error)) << error;
  ASSERT_EQ(found.size(), std::size(segments));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    // The pitch must match exactly here, while the segment edges may be up to 5 ms off.
    EXPECT_EQ(found[i].hertz, segments[i].hertz);
    EXPECT_NEAR(static_cast<double>(wavtones::SampleMs(found[i].startSample, rate)), segments[i].fromMs, 5);
    EXPECT_NEAR(static_cast<double>(wavtones::SampleMs(found[i].endSample, rate)), segments[i].toMs, 5);
  }
}

// The page alternates 125 and 250 Hz with no silence between; a tone change
// once lost the half period where it happened.
TEST(WavTones, SegmentsTileTheRecordingAcrossToneChanges) {
  TempDir dir;
  std::string path = dir.path + "/page.wav";
  uint64_t t = 1000;
  auto speaker = OpenOrFail("wav:" + path, t);
  ASSERT_NE(speaker, nullptr);
  for (int pass = 1; pass <= 15; ++pass) {
    // Each call's time ends the tone before it, so 125 Hz lasts 100 ms and 250 Hz lasts 200 ms.
    // The first step of 200 ms is leading silence.
    speaker->Tone(125, t += 200);
    speaker->Tone(250, t += 100);
  }
  speaker->Off(t += 200);
  speaker->Close(t += 300);
  speaker.reset();

  wavtones::WavInfo info;
  std::vector<wavtones::ToneSegment> found;
  std::string error;
  ASSERT_TRUE(wavtones::ReadWavTones(path, info, found, error)) << error;
  // Fifteen passes of two tones make 30 segments, plus the silence before and after.
  ASSERT_EQ(found.size(), 32u);
  uint64_t next = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    // With next starting at 0 and having to end at info.samples, this rules out both gaps and
    // overlaps.
    EXPECT_EQ(found[i].startSample, next);
    next = found[i].endSample;
    // Segments 0 and 31 are the silences; between them odd ones are 125 Hz and even ones 250 Hz.
    unsigned expected = i == 0 || i == 31 ? 0 : i % 2 == 1 ? 125 : 250;
    EXPECT_EQ(found[i].hertz, expected);
    uint64_t ms = wavtones::SampleMs(found[i].endSample - found[i].startSample, info.rate);
    if (i > 0 && i < 31) {
      EXPECT_NEAR(static_cast<double>(ms), expected == 125 ? 100 : 200, 5);
    }
  }
  EXPECT_EQ(next, info.samples);

  // A recording whose sizes were never written (the run was killed) reads to its end.
  std::vector<uint8_t> wav = ReadAll(path);
  // Clears the RIFF size at 4 to 7 and the data size at 40 to 43, leaving the samples untouched.
  for (size_t at : {4, 5, 6, 7, 40, 41, 42, 43}) wav[at] = 0;
  std::string unfinished = dir.path + "/unfinished.wav";
  std::ofstream(unfinished, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                    static_cast<std::streamsize>(wav.size()));
  std::vector<wavtones::ToneSegment> again;
  wavtones::WavInfo unfinishedInfo;
  ASSERT_TRUE(wavtones::ReadWavTones(unfinished, unfinishedInfo, again, error)) << error;
  EXPECT_EQ(unfinishedInfo.samples, info.samples);
  EXPECT_EQ(again.size(), found.size());
}

TEST(WavSpeaker, LongSilenceIsWrittenInFullAndCloseIsFinal) {
  TempDir dir;
  std::string path = dir.path + "/quiet.wav";
  auto speaker = OpenOrFail("wav:" + path, 1000);
  ASSERT_NE(speaker, nullptr);
  // A 10 ms tone comes first, so the long silence has to be filled in by Close alone, from 1010 up
  // to 121000.
  speaker->Tone(440, 1000);
  speaker->Off(1010);
  const uint64_t minutes = 2;
  speaker->Close(1000 + minutes * 60000);
  speaker->Tone(880, 1000 + minutes * 60000 + 500);  // after Close: nothing more is written
  // Destroying the speaker before measuring the file also shows that the destructor adds nothing
  // after Close.
  speaker.reset();
  std::vector<uint8_t> header(44);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(header.data()), 44);
  uint32_t rate = Le(header, 24, 4);
  uintmax_t size = std::filesystem::file_size(path);
  // At 8000 samples a second this would be 1,920,000 data bytes and the 44 of the header.
  EXPECT_EQ(size, 44 + static_cast<uintmax_t>(rate) * 2 * 60 * minutes);
  EXPECT_EQ(Le(header, 40, 4) + 44, size);
}

TEST(WavSpeaker, BeepSoundsBrieflyOverTheTone) {
  TempDir dir;
  std::string path = dir.path + "/beep.wav";
  auto speaker = OpenOrFail("wav:" + path, 0);
  ASSERT_NE(speaker, nullptr);
  speaker->Beep(100);
  speaker->Tone(250, 1000);
  speaker->Close(1500);
  speaker.reset();
  wavtones::WavInfo info;
  std::vector<wavtones::ToneSegment> found;
  std::string error;
  ASSERT_TRUE(wavtones::ReadWavTones(path, info, found, error)) << error;
  // Silence up to 100 ms, the beep, silence again until 1000 ms, then the tone. The beep has to
  // end by itself, since no Off follows it.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].hertz, 0u);
  EXPECT_NEAR(found[1].hertz, 896, 20);
  EXPECT_NEAR(static_cast<double>(wavtones::SampleMs(found[1].startSample, info.rate)), 100, 2);
  EXPECT_EQ(found[2].hertz, 0u);
  EXPECT_EQ(found[3].hertz, 250u);
}

TEST(WavSpeaker, RecordingThatCannotBeCreatedIsAnError) {
  std::string error;
  // The missing parent directory makes creation fail; the message must carry both the path and the
  // system's reason.
  EXPECT_EQ(OpenSpeaker("wav:/nonexistent-chimewell-dir/run.wav", {}, 0, error), nullptr);
  EXPECT_NE(error.find("/nonexistent-chimewell-dir/run.wav"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(BellSpeaker, RingsOncePerToneChange) {
  int rings = 0;
  auto speaker = OpenOrFail("bell", 0, &rings);
  ASSERT_NE(speaker, nullptr);
  struct Step {
    const char* what;
    unsigned hertz;  // 0: Off
    // Running total after the step: repeating a pitch or switching off leaves it unchanged.
    int ringsAfter;
  } steps[] = {{"125", 125, 1}, {"125 again", 125, 1}, {"250", 250, 2}, {"125", 125, 3},
               {"off", 0, 3},   {"off again", 0, 3},   {"250 after off", 250, 4}};
  uint64_t now = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.hertz == 0)
      speaker->Off(now += 100);
    else
      speaker->Tone(s.hertz, now += 100);
    EXPECT_EQ(rings, s.ringsAfter);
  }
  // Beep rings even though the pitch 250 is still on, and Close adds no ring.
  speaker->Beep(now);
  EXPECT_EQ(rings, 5);
  speaker->Close(now);
  EXPECT_EQ(rings, 5);
}

TEST(SpeakerSettings, NoneIsSilentAndUnsetChoosesASpeaker) {
  int rings = 0;
  auto none = OpenOrFail("none", 0, &rings);
  ASSERT_NE(none, nullptr);
  none->Tone(125, 1);
  none->Beep(2);
  none->Close(3);
  EXPECT_EQ(rings, 0);
  // OpenOrFail also demands an empty error, so an unset setting must yield a speaker even where
  // some devices are absent.
  auto unset = OpenOrFail("", 0);
  EXPECT_NE(unset, nullptr);
  if (unset) unset->Close(0);
}

// Either outcome passes, as it depends on the machine; what is fixed is that the error text agrees
// with the result.
TEST(SpeakerSettings, PcSpeakerOpensOrSaysWhy) {
  std::string error;
  auto speaker = OpenSpeaker("pcspkr", {}, 0, error);
  if (speaker) {
    EXPECT_EQ(error, "");
    speaker->Close(0);
  } else {
    EXPECT_NE(error.find("no usable PC speaker"), std::string::npos) << error;
  }
}

TEST(SpeakerSettings, MalformedSettingsOpenNothingAndNameTheForms) {
  // Names are case-sensitive and take no stray spaces, and a colon must be followed by a value.
  // "alsa" may stand alone, but "wav" needs its path.
  for (const char* setting : {"beeper", "PCSPKR", "wav", "wav:", "bell ", "none:x", "alsa:", "ALSA", " none"}) {
    SCOPED_TRACE(setting);
    EXPECT_FALSE(platform::host::SpeakerSettingWellFormed(setting));
    std::string error;
    EXPECT_EQ(OpenSpeaker(setting, {}, 0, error), nullptr);
    for (const char* valid : {"pcspkr", "alsa:DEVICE", "wav:PATH", "bell", "none"})
      EXPECT_NE(error.find(valid), std::string::npos) << error;
  }
  // These are only parsed, not opened, so no device or file is needed. In "alsa:hw:0" the second
  // colon belongs to the device name.
  for (const char* setting : {"", "pcspkr", "alsa", "alsa:hw:0", "wav:x.wav", "bell", "none"})
    EXPECT_TRUE(platform::host::SpeakerSettingWellFormed(setting)) << setting;
}

int SignChanges(const std::vector<int16_t>& samples) {
  int changes = 0;
  // Starting at 1 gives 0 for an empty or single-sample vector.
  for (size_t i = 1; i < samples.size(); ++i) changes += (samples[i] < 0) != (samples[i - 1] < 0);
  return changes;
}

TEST(SquareWave, PitchAmplitudeAndNoSeamsAcrossBuffers) {
  for (unsigned hertz : {125u, 250u, 896u}) {
    SCOPED_TRACE(hertz);
    SquareWave whole(8000, 6000), split(8000, 6000);
    std::vector<int16_t> one(8000), two(8000);
    whole.Fill(one.data(), one.size(), hertz);
    // 333 samples is not a whole number of cycles at any of these pitches, so the second call must
    // resume mid-cycle: at 125 Hz a cycle is 64 samples, and 333 is 5 cycles and 13 samples.
    split.Fill(two.data(), 333, hertz);
    split.Fill(two.data() + 333, two.size() - 333, hertz);
    EXPECT_EQ(one, two);
    // Two changes a cycle, give or take the one cut by the second's end.
    EXPECT_NEAR(SignChanges(one), 2 * static_cast<int>(hertz), 1);
    for (int16_t v : one) ASSERT_TRUE(v == 6000 || v == -6000) << v;
  }
  SquareWave quiet(8000, 6000);
  // Filled with ones so that a Fill which wrote nothing would be noticed.
  std::vector<int16_t> silence(100, 1);
  quiet.Fill(silence.data(), silence.size(), 0);
  EXPECT_EQ(silence, std::vector<int16_t>(100, 0));
}

TEST(SoundCardSpeaker, MissingDeviceIsAnErrorNamingIt) {
  std::string error;
  EXPECT_EQ(OpenSpeaker("alsa:chimewell-no-such-device", {}, 0, error), nullptr);
  // The second text is accepted for hosts where sound cards are not supported at all.
  EXPECT_TRUE(error.find("cannot play on the sound device chimewell-no-such-device") != std::string::npos ||
              error.find("no sound-card support") != std::string::npos)
      << error;
}

// The ALSA library is loaded only when the speaker opens: a system without it
// (or with something else under its name) gets a clear error, not a crash.
TEST(SoundCardSpeaker, MissingOrWrongLibraryIsAnErrorSayingSo) {
  struct Case {
    const char* library;
    const char* says;
  };
  const Case cases[] = {
      {"libchimewell-no-such-alsa.so.2", "the ALSA library cannot be loaded (libchimewell-no-such-alsa.so.2"},
      {"libz.so.1", "the ALSA library libz.so.1 has no snd_"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenSoundCardSpeakerFrom(c.library, "null", error), nullptr) << c.library;
    if (error.find("no sound-card support") != std::string::npos) GTEST_SKIP() << error;
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(error.rfind("cannot play on the sound device null: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// ALSA's null device takes samples without a card: the whole life of the
// speaker runs, tone changes, bell and stop included, and ends cleanly.
TEST(SoundCardSpeaker, PlaysAndStopsOnTheNullDevice) {
  std::string error;
  auto speaker = OpenSpeaker("alsa:null", {}, 0, error);
  if (!speaker) GTEST_SKIP() << error;
  // The times passed follow the real sleeps of 30, 30 and 20 ms. Beep is tried both over a tone
  // and after Off.
  speaker->Tone(125, 0);
  ::usleep(30000);
  speaker->Tone(250, 30);
  speaker->Beep(31);
  ::usleep(30000);
  speaker->Off(60);
  speaker->Beep(61);
  ::usleep(20000);
  speaker->Close(80);
  speaker->Close(81);  // a second close does nothing
}

}  // namespace
