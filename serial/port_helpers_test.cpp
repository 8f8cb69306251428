/*
 * Tests the port helpers against fake driver slots that keep their state in one ComPort record, on
 * a simulated machine. SetUp puts the fakes into PortDriver and resets the globals they share, so
 * a fixture test sets only the counts, handler or abort check it needs. The abort check doubles as
 * the interrupt handler by emptying the ring in the middle of a drain. The last test leaves the
 * fakes out and looks at the slots with no device layer.
 */
#include "serial/port_helpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/sim_machine.h"

namespace {

using uart::McrDtr;
using uart::McrOut2;
using uart::McrRts;

// A device layer of its own for these tests: control lines and the modem
// status live in the record, ring usage comes from its counts.

std::vector<uint16_t> HandledCodes;
int AbortCalls = 0;
int EmptyAfterCalls = -1;  // the "interrupt handler" empties the ring after so many polls
bool AbortAnswer = false;

void FakeWriteControlLines(ComPort* port, bool dtrOn, bool rtsOn) {
  AsyncStatus = StatusOk;
  port->modemControl = static_cast<uint8_t>(McrOut2 | (dtrOn ? McrDtr : 0) | (rtsOn ? McrRts : 0));
}

uint8_t FakeModemStatusImage(ComPort* port) { return port->modemStatus; }

void FakeBufferUsage(ComPort* port, uint16_t& inputFree, uint16_t& outputFree, uint16_t& inputUsed,
                     uint16_t& outputUsed) {
  inputFree = port->inputSize - port->inputCount;
  outputFree = port->outputSize - port->outputCount;
  inputUsed = port->inputCount;
  outputUsed = port->outputCount;
}

// AsyncStatus is set before the handler runs, and the handler gets a reference to this function's
// own parameter, so its write to code does not reach AsyncStatus.
void FakeReportPortError(ComPort* port, uint16_t code) {
  AsyncStatus = code;
  if (port->errorHandler != IgnorePortError) port->errorHandler(port->errorHandlerData, code);
}

void RecordingHandler(uint32_t data, uint16_t& code) {
  EXPECT_EQ(data, 42u);
  HandledCodes.push_back(code);
  code = 0;  // has no effect on AsyncStatus
}

// The abort check takes no arguments, so it finds the record to empty through this pointer.
ComPort* DrainedPort = nullptr;

bool PollingAbortCheck() {
  ++AbortCalls;
  // With EmptyAfterCalls at 3, calls 1 and 2 leave the count alone and call 3 zeroes it; -1 turns
  // this off.
  if (EmptyAfterCalls >= 0 && AbortCalls >= EmptyAfterCalls) DrainedPort->outputCount = 0;
  return AbortAnswer;
}

class PortHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::StartSimMachine({});
    // PortCoreStartup goes before the fakes: the last test shows that it leaves slots answering
    // StatusNoDriver, which would replace them.
    PortCoreStartup();
    TimerStartup();
    PortDriver.WriteControlLines = FakeWriteControlLines;
    PortDriver.ModemStatusImage = FakeModemStatusImage;
    PortDriver.BufferUsage = FakeBufferUsage;
    PortDriver.ReportPortError = FakeReportPortError;
    HandledCodes.clear();
    AbortCalls = 0;
    EmptyAfterCalls = -1;
    AbortAnswer = false;
    record.options = PortOptionsAtOpen;
    record.inputSize = record.outputSize = 1000;
    record.modemControl = McrOut2;
    record.errorHandler = IgnorePortError;
    record.abortCheck = NeverAbort;
    DrainedPort = &record;
  }
  ComPort record{};
  ComPort* port = &record;
};

TEST_F(PortHelpersTest, DrainOfAnEmptyRingReturnsAtOnce) {
  record.errorHandler = RecordingHandler;
  record.errorHandlerData = 42;
  AsyncStatus = StatusBufferEmpty;
  uint64_t before = platform::sim::NowMs();
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncStatus, StatusOk);
  // With a count of 0 the loop condition fails before DrainShouldStop is called, so no time
  // passes.
  EXPECT_EQ(platform::sim::NowMs(), before);
  EXPECT_TRUE(HandledCodes.empty());
}

TEST_F(PortHelpersTest, DrainEndsWhenTheRingEmpties) {
  record.outputCount = 300;
  record.abortCheck = PollingAbortCheck;
  EmptyAfterCalls = 3;
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(record.outputCount, 0);
  // The third poll empties the ring and still answers false, so the loop ends on the count with
  // StatusOk.
  EXPECT_EQ(AbortCalls, 3);
}

// The timer expires once the clock is past start plus limit, so a limit of 100 ends at the 101st
// tick and a limit of 0 still waits for one.
TEST_F(PortHelpersTest, HeldOutputTimesOutThroughReportPortError) {
  struct Case {
    uint16_t limit;
    uint32_t ticksWaited;  // the first tick past the limit
  } cases[] = {{100, 101}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    HandledCodes.clear();
    record.outputCount = 17;
    record.errorHandler = RecordingHandler;
    record.errorHandlerData = 42;
    uint32_t start = platform::BiosTicks();
    DrainOutput(port, c.limit);
    EXPECT_EQ(AsyncStatus, StatusTimedOut + ReportedBias);
    EXPECT_EQ(HandledCodes, std::vector<uint16_t>{12923});
    EXPECT_EQ(platform::BiosTicks() - start, c.ticksWaited);
    EXPECT_EQ(record.outputCount, 17);  // the unsent bytes stay queued
  }
}

TEST_F(PortHelpersTest, AbortCheckStopsTheDrain) {
  record.outputCount = 17;
  record.abortCheck = PollingAbortCheck;
  AbortAnswer = true;
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncStatus, StatusAborted + ReportedBias);
  // The fresh timer has not expired, so the first poll reaches the abort check, and its true
  // answer ends the loop.
  EXPECT_EQ(AbortCalls, 1);
}

TEST_F(PortHelpersTest, DrainShouldStopTestsTheTimerBeforeTheAbortCheck) {
  record.abortCheck = PollingAbortCheck;
  AbortAnswer = true;
  EventTimer expired;
  // A length of -1 puts expiry one tick before now, so the timer is expired as soon as it is set.
  SetEventTimer(expired, -1);
  AsyncStatus = StatusOk;
  EXPECT_TRUE(DrainShouldStop(port, expired));
  EXPECT_EQ(AsyncStatus, StatusTimedOut);
  EXPECT_EQ(AbortCalls, 0);

  AbortAnswer = false;
  EventTimer running;
  SetEventTimer(running, 10);
  AsyncStatus = 77;
  EXPECT_FALSE(DrainShouldStop(port, running));
  EXPECT_EQ(AsyncStatus, 77);
}

TEST_F(PortHelpersTest, OutputFreeIsTheRoomInTheOutputRing) {
  record.outputCount = 250;
  // Answering with the input side by mistake would give 990 instead of 750.
  record.inputCount = 10;
  EXPECT_EQ(OutputFree(port), 750);
  record.outputCount = 1000;
  EXPECT_EQ(OutputFree(port), 0);
}

TEST_F(PortHelpersTest, ControlLinesChangeOneAtATime) {
  // The steps build on each other, starting from OUT2 alone; each must leave the other line as the
  // step before left it.
  struct Step {
    bool dtrLine;  // SetDtr, else SetRts
    bool on;
    uint8_t modemControl;
  } steps[] = {
      {false, true, McrOut2 | McrRts},          {true, false, McrOut2 | McrRts},
      {true, true, McrOut2 | McrDtr | McrRts},  {false, false, McrOut2 | McrDtr},
      {false, true, McrOut2 | McrDtr | McrRts}, {true, false, McrOut2 | McrRts},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    if (s.dtrLine)
      SetDtr(port, s.on);
    else
      SetRts(port, s.on);
    EXPECT_EQ(record.modemControl, s.modemControl);
  }
}

TEST_F(PortHelpersTest, ReadModemStatusAnswersTheImageAndKeepsOnlyTheMask) {
  record.modemStatus = 0xB9;  // DCD, DSR, CTS, delta DCD, delta CTS
  EXPECT_EQ(ReadModemStatus(port, 0xF0), 0xB9);
  EXPECT_EQ(record.modemStatus, 0xB0);
  // The fake image is the record itself, so the second read sees what the first one kept.
  EXPECT_EQ(ReadModemStatus(port, 0xF0), 0xB0);
}

TEST_F(PortHelpersTest, CarrierPresentAnswersFromTheImage) {
  // 0x08 is the change bit of DCD, not its level, so it does not count as carrier.
  struct Case {
    uint8_t image;
    bool carrier;
  } cases[] = {{0x80, true}, {0xB0, true}, {0x08, false}, {0x30, false}, {0x00, false}, {0xFF, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.image));
    record.modemStatus = c.image;
    EXPECT_EQ(CarrierPresent(port), c.carrier);
    EXPECT_EQ(record.modemStatus, c.image);  // nothing is cleared
  }
}

TEST_F(PortHelpersTest, ClearPortOptionsNeverClearsTheSlavePicBit) {
  // 0x0077 with mask 0x0030 gives 0x0047; bit 0x1000 stays even when the mask names it alone.
  struct Case {
    uint16_t options, mask, after;
  } cases[] = {
      {0x1077, 0xFFFF, 0x1000}, {0x0077, 0xFFFF, 0x0000}, {0x0077, 0x0030, 0x0047},
      {0x1077, 0x1000, 0x1077}, {0x1077, 0x0000, 0x1077}, {0xFFFF, 0xEFFF, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.options << " & ~" << c.mask);
    record.options = c.options;
    ClearPortOptions(port, c.mask);
    EXPECT_EQ(record.options, c.after);
  }
}

TEST(PortHelpersWithoutDeviceLayer, AnswerNoDriverAndNothing) {
  platform::sim::StartSimMachine({});
  PortCoreStartup();
  ComPort record{};
  // The carrier bit is set beforehand, yet CarrierPresent must answer false: ReadModemStatus first
  // replaces the stored status with the slot's answer.
  record.modemStatus = 0x80;
  record.modemControl = 0x0B;
  AsyncStatus = StatusOk;
  EXPECT_EQ(OutputFree(&record), 0);
  EXPECT_EQ(AsyncStatus, StatusNoDriver);
  AsyncStatus = StatusOk;
  SetDtr(&record, false);
  EXPECT_EQ(AsyncStatus, StatusNoDriver);
  EXPECT_EQ(record.modemControl, 0x0B);
  AsyncStatus = StatusOk;
  EXPECT_FALSE(CarrierPresent(&record));
  EXPECT_EQ(AsyncStatus, StatusNoDriver);
}

}  // namespace
