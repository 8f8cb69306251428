// The scripted caller's line on its own: what the far end sends and does at
// which virtual time, and what it keeps of what it was sent.

#include "platform/sim/scripted_line.h"

#include <gtest/gtest.h>

#include "platform/pc/uart_registers.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::LineByte;
using platform::LineInputs;
using platform::sim::ScriptedLine;

// Gives each test a fresh machine and its start time t0, so that script times are written as
// offsets from the start.
class ScriptedLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::StartSimMachine({});
    t0 = platform::sim::NowMs();
  }
  uint64_t t0 = 0;
};

TEST_F(ScriptedLineTest, CharactersAreReadyFromTheirTimeInOrder) {
  ScriptedLine line;
  line.SendAt(t0 + 10, "ab", 5);
  // Scripted after the text but due between its two characters: 'a' is ready at +10, this one at
  // +12 and 'b' at +15.
  line.SendByteAt(t0 + 12, {'!', uart::LsrParityError});
  line.SendBreakAt(t0 + 30);
  struct Step {
    uint64_t atMs;
    int value;  // -1: nothing ready
    uint8_t errors;
  } steps[] = {{t0 + 9, -1, 0}, {t0 + 10, 'a', 0}, {t0 + 10, -1, 0}, {t0 + 14, '!', uart::LsrParityError},
               {t0 + 15, 'b', 0}, {t0 + 29, -1, 0}, {t0 + 40, 0, uart::LsrBreak}};
  EXPECT_EQ(line.NextEventMs(), t0 + 10);
  for (const Step& s : steps) {
    // The difference is unsigned, so the steps must be in ascending time; two steps at +10 advance
    // by zero and show that one Receive takes one character.
    platform::sim::AdvanceMs(s.atMs - platform::sim::NowMs());
    LineByte b;
    bool got = line.Receive(b);
    EXPECT_EQ(got, s.value >= 0) << "at +" << s.atMs - t0;
    if (got) {
      EXPECT_EQ(b.value, s.value);
      EXPECT_EQ(b.errors, s.errors);
    }
  }
  EXPECT_EQ(line.Waiting(), 0u);
  EXPECT_EQ(line.NextEventMs(), ~0ull);
}

TEST_F(ScriptedLineTest, ModemLinesChangeAtTheirTimes) {
  ScriptedLine line;
  line.RingAt(t0 + 5, 3);
  // Copies the lines as they stand at +20, after the ring has ended at +8, so RI stays off when
  // DCD drops.
  line.DropCarrierAt(t0 + 20);
  struct Step {
    uint64_t atMs;
    LineInputs inputs;
  } steps[] = {{t0, {true, true, false, true}},
               {t0 + 5, {true, true, true, true}},
               {t0 + 8, {true, true, false, true}},
               {t0 + 20, {true, true, false, false}}};
  for (const Step& s : steps) {
    platform::sim::AdvanceMs(s.atMs - platform::sim::NowMs());
    EXPECT_EQ(line.Inputs(), s.inputs) << "at +" << s.atMs - t0;
  }
}

TEST_F(ScriptedLineTest, AFarEndThatStopsReadingAndResumes) {
  ScriptedLine line;
  line.StopReadingAt(t0 + 10, t0 + 20);
  EXPECT_TRUE(line.Transmit('a'));
  platform::sim::AdvanceMs(10);
  EXPECT_FALSE(line.Transmit('b'));
  // Nothing else is scripted, so the end of the pause is the next event.
  EXPECT_EQ(line.NextEventMs(), t0 + 20) << "the UART is woken when it reads again";
  platform::sim::AdvanceMs(10);
  EXPECT_TRUE(line.Transmit('c'));
  EXPECT_EQ(line.Sent(), "ac");
  ASSERT_EQ(line.SentBytes().size(), 2u);
  // The refused 'b' leaves no record, so the second entry is 'c', stamped in microseconds at the
  // moment the pause ends.
  EXPECT_EQ(line.SentBytes()[1].atUs, (t0 + 20) * 1000);
}

}  // namespace
