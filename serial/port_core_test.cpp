/*
 * Exercises the port core with plain ComPort records in place of opened ports. The fixture starts
 * a simulated machine and runs PortCoreStartup before each of its tests; tests of the exit chain
 * set a head of their own and run startup again, because it saves the head it finds. Exit steps,
 * close handlers and error handlers are plain function pointers that cannot capture anything, so
 * they record their calls in vectors at file level, which a test clears before relying on them.
 */
#include "serial/port_core.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/heap.h"
#include "platform/process.h"
#include "platform/sim/sim_machine.h"

namespace {

// PortCoreStartup does not touch AsyncStatus, so a test that checks it gives it a known value
// first.
class PortCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::StartSimMachine({});
    PortCoreStartup();
  }
};

// The arguments carry marker values such as 777 and 0x55, which must all survive the calls: a
// default slot may change nothing but AsyncStatus.
TEST_F(PortCoreTest, EverySlotButReportPortErrorAnswersNoDriver) {
  ComPort record{};
  record.modemStatus = 0x80;
  record.outputCount = 5;
  ComPort* port = &record;
  ComPort* variable = nullptr;
  UartSnapshot snapshot;
  snapshot.ier = 0x0F;
  int32_t baud = 777;
  uint8_t byte = 0x55, parity = 9, dataBits = 9, stopBits = 9;
  bool dtr = true, rts = true;
  uint16_t w1 = 1, w2 = 2, w3 = 3, w4 = 4;
  // Each call answers its result (0 for slots without one).
  struct Case {
    // Position in the table, counted from 1. Number 19 is absent because ReportPortError is null
    // and cannot be called.
    int slot;
    std::function<int()> call;
  } cases[] = {
      {1, [&] { PortDriver.OpenPortConfigured(variable, 0, 2400, 0, 8, 1, 100, 100, 0x77); return 0; }},
      {2, [&] { PortDriver.OpenPort(variable, 0, 100, 100); return 0; }},
      {3, [&] { PortDriver.ClosePort(port); return 0; }},
      {4, [&] { PortDriver.ApplyLineSettings(port, 9600, 0, 8, 1); return 0; }},
      {5, [&] { PortDriver.ReadLineSettings(port, baud, parity, dataBits, stopBits, true); return 0; }},
      {6, [&] { PortDriver.WriteControlLines(port, true, true); return 0; }},
      {7, [&] { PortDriver.ReadControlLines(port, dtr, rts); return 0; }},
      {8, [&] { PortDriver.TakeByte(port, byte); return 0; }},
      {9, [&] { PortDriver.PeekInput(port, byte, 1); return 0; }},
      {10, [&] { PortDriver.QueueByte(port, 'A'); return 0; }},
      {11, [&] { PortDriver.KickTransmitter(port); return 0; }},
      {12, [&] { return static_cast<int>(PortDriver.InputWaiting(port)); }},
      {13, [&] { return static_cast<int>(PortDriver.OutputRoom(port)); }},
      {14, [&] { PortDriver.SendBreakSignal(port); return 0; }},
      {15, [&] { PortDriver.ArmPort(port, true); return 0; }},
      {16, [&] { PortDriver.DisarmPort(port, true); return 0; }},
      {17, [&] { PortDriver.SnapshotUart(port, snapshot); return 0; }},
      {18, [&] { PortDriver.ReinstateUart(port, snapshot); return 0; }},
      {20, [&] { return static_cast<int>(PortDriver.RefreshLineStatus(port)); }},
      {21, [&] { return static_cast<int>(PortDriver.ModemStatusImage(port)); }},
      {22, [&] { PortDriver.ConfigureHardwareFlow(port, true, 800, 200, 3); return 0; }},
      {23, [&] { return static_cast<int>(PortDriver.HardwareFlowCondition(port)); }},
      {24, [&] { PortDriver.ConfigureSoftwareFlow(port, true, 800, 200, 3); return 0; }},
      {25, [&] { return static_cast<int>(PortDriver.SoftwareFlowCondition(port)); }},
      {26, [&] { PortDriver.SetFlowChars(port, 17, 19, true); return 0; }},
      {27, [&] { PortDriver.BufferUsage(port, w1, w2, w3, w4); return 0; }},
      {28, [&] { PortDriver.DiscardBuffers(port, true, true); return 0; }},
      {29, [&] { PortDriver.DefinePortAddress(0, 0x3F8, 4, 0x0C); return 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    // Not a result code, and set anew each time: otherwise the StatusNoDriver left by the previous
    // slot would hide one that sets nothing.
    AsyncStatus = 1234;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(AsyncStatus, StatusNoDriver);
  }
  // Nothing else was touched.
  EXPECT_EQ(variable, nullptr);
  // ClosePort got this variable by reference and must not have emptied it.
  EXPECT_EQ(port, &record);
  EXPECT_EQ(record.modemStatus, 0x80);
  EXPECT_EQ(record.outputCount, 5);
  EXPECT_EQ(baud, 777);
  EXPECT_EQ(byte, 0x55);
  EXPECT_EQ(parity, 9);
  EXPECT_EQ(dataBits, 9);
  EXPECT_EQ(stopBits, 9);
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
  EXPECT_EQ(snapshot.ier, 0x0F);
  EXPECT_EQ(w1, 1);
  EXPECT_EQ(w2, 2);
  EXPECT_EQ(w3, 3);
  EXPECT_EQ(w4, 4);
  EXPECT_EQ(PortDriver.ReportPortError, nullptr);
}

// Whatever slots the table holds, start-up fills every one but
// ReportPortError: none is left empty for a call to jump through.
TEST_F(PortCoreTest, StartupFillsEverySlotButReportPortError) {
  // The table is copied into an array of plain function pointers, so a new slot is covered without
  // naming it here. Startup clears the table before filling it, so a slot without a FillDefault
  // line shows up as null.
  constexpr size_t Slots = sizeof(PortDriverTable) / sizeof(void (*)());
  constexpr size_t ReportSlot = offsetof(PortDriverTable, ReportPortError) / sizeof(void (*)());
  void (*slots[Slots])();
  std::memcpy(slots, &PortDriver, sizeof slots);
  // Compares both ways: a null slot elsewhere fails, and so does a ReportPortError that was
  // filled.
  for (size_t i = 0; i < Slots; ++i)
    EXPECT_EQ(slots[i] == nullptr, i == ReportSlot) << "slot " << i + 1;
}

// Entries 1 and 36 are the two ends of the loop in startup, where a wrong bound would show. Entry
// 0 is checked too, though startup never writes it.
TEST_F(PortCoreTest, StartupEmptiesThePortList) {
  ComPort record{};
  PortList[1] = &record;
  PortList[36] = &record;
  PortCoreStartup();
  for (int entry = 0; entry <= PortListSize; ++entry) EXPECT_EQ(PortList[entry], nullptr) << entry;
}

std::vector<std::string> Log;
platform::ExitStep DeviceLayerPrevious = nullptr;

// Puts nothing back into ExitChainHead, so the chain ends here.
void EarlierStep() { Log.push_back("earlier step"); }

// Follows the same rule as ClosePortsAtExit: restore the saved head first, then do the work.
void DeviceLayerExitStep() {
  platform::ExitChainHead = DeviceLayerPrevious;
  Log.push_back("device layer");
}

// Emptying port empties the PortList entry, because ClosePortsAtExit passes the entry by
// reference. The check for an empty list after the exit rests on this.
void CloseAndLog(ComPort*& port) {
  Log.push_back("close " + std::to_string(port->listIndex));
  port = nullptr;
}

TEST_F(PortCoreTest, ClosePortsAtExitRunsAfterTheDeviceLayerAndBeforeEarlierSteps) {
  Log.clear();
  // Replaces the head left by SetUp, so that the second startup saves EarlierStep as the step to
  // continue with.
  platform::ExitChainHead = EarlierStep;
  PortCoreStartup();
  // Hooks in as a device layer would, after the core. The chain is now device layer,
  // ClosePortsAtExit, EarlierStep, the last one hooked in running first.
  DeviceLayerPrevious = platform::ExitChainHead;
  platform::ExitChainHead = DeviceLayerExitStep;

  ComPort ports[3] = {};
  // Filled out of order, so the log shows that ports are closed by rising entry number and not in
  // the order they were added; 36 also proves that the last entry is visited.
  const int entries[3] = {36, 2, 7};
  for (int i = 0; i < 3; ++i) {
    ports[i].listIndex = static_cast<uint8_t>(entries[i]);
    ports[i].closeHandler = CloseAndLog;
    PortList[entries[i]] = &ports[i];
  }

  // The exit code 3 must come through the whole chain unchanged.
  EXPECT_EQ(platform::sim::RunUntilHalt([] { platform::Halt(3); }), 3);
  EXPECT_EQ(Log, (std::vector<std::string>{"device layer", "close 2", "close 7", "close 36", "earlier step"}));
  for (int entry = 1; entry <= PortListSize; ++entry) EXPECT_EQ(PortList[entry], nullptr) << entry;
}

TEST_F(PortCoreTest, ClosePortsAtExitWithNothingOpenOnlyContinuesTheChain) {
  Log.clear();
  platform::ExitChainHead = EarlierStep;
  PortCoreStartup();
  EXPECT_EQ(platform::ExitChainHead, ClosePortsAtExit);
  // Called directly, without a halt: with an empty list the only effect left is putting the saved
  // head back.
  ClosePortsAtExit();
  EXPECT_EQ(platform::ExitChainHead, EarlierStep);
  EXPECT_TRUE(Log.empty());
}

TEST_F(PortCoreTest, TryAllocateAndReleaseBlock) {
  platform::HeapReset(200000);
  size_t freeBefore = platform::HeapFreeBytes();
  uint8_t* ring = nullptr;
  ASSERT_TRUE(TryAllocate(ring, 1000));
  ASSERT_NE(ring, nullptr);
  // Touches the first and the last byte of the 1000 asked for.
  ring[0] = 1;
  ring[999] = 2;
  // At most, not exactly: the heap may take more than the bytes asked for.
  EXPECT_LE(platform::HeapFreeBytes(), freeBefore - 1000);
  ReleaseBlock(ring, 1000);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(platform::HeapFreeBytes(), freeBefore);
  ReleaseBlock(ring, 1000);  // an empty variable: nothing happens
  EXPECT_EQ(platform::HeapFreeBytes(), freeBefore);
}

TEST_F(PortCoreTest, TryAllocateFailsWhenTheHeapIsExhausted) {
  platform::HeapReset(200000);
  size_t freeBefore = platform::HeapFreeBytes();
  std::vector<void*> taken;
  // The cap of 10 blocks ends the loop even if the heap never reported failure.
  void* block = reinterpret_cast<void*>(&taken);  // a stale value must be cleared
  while (taken.size() < 10 && TryAllocate(block, 65521)) taken.push_back(block);
  EXPECT_EQ(block, nullptr);
  // Three blocks take 196563 bytes; a fourth would need 262084.
  EXPECT_EQ(taken.size(), 3u);  // 200000 bytes hold three such blocks
  // The loop variable is a reference, so the elements of the vector are themselves emptied.
  for (void*& b : taken) ReleaseBlock(b, 65521);
  EXPECT_EQ(platform::HeapFreeBytes(), freeBefore);
  void* none = nullptr;
  // A request for no bytes counts as a failure, even with the whole heap free.
  EXPECT_FALSE(TryAllocate(none, 0));
  EXPECT_EQ(none, nullptr);
}

std::vector<std::pair<uint32_t, uint16_t>> Handled;

// Notes what it was given before changing it, so the log holds the code as ReportPortError passed
// it.
void RecordingErrorHandler(uint32_t data, uint16_t& code) {
  Handled.push_back({data, code});
  code = 1;  // must not reach AsyncStatus
}

TEST_F(PortCoreTest, ReportPortErrorSetsTheCodeAndCallsOnlyAnInstalledHandler) {
  ComPort record{};
  record.errorHandlerData = 42;
  // The codes are plain ones with ReportedBias added: 12921 is StatusBufferFull, 2921, plus 10000,
  // and 18903 is StatusBadBaud, 8903, plus 10000.
  struct Case {
    PortErrorHandler handler;
    uint16_t code;
    bool handled;
  } cases[] = {
      {IgnorePortError, 12921, false},
      {RecordingErrorHandler, 12922, true},
      {RecordingErrorHandler, 18903, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Handled.clear();
    record.errorHandler = c.handler;
    // Reset for each row, so the code found afterwards comes from this call.
    AsyncStatus = 0;
    ReportPortError(&record, c.code);
    EXPECT_EQ(AsyncStatus, c.code);
    if (c.handled)
      EXPECT_EQ(Handled, (std::vector<std::pair<uint32_t, uint16_t>>{{42, c.code}}));
    else
      EXPECT_TRUE(Handled.empty());
  }
}

// Besides both ends and their outer neighbours, the rows cover a range of one value, the full 16
// bits, and reversed bounds, which hold nothing.
TEST(WithinRange, IsInclusiveAtBothEnds) {
  struct Case {
    uint16_t value, low, high;
    bool within;
  } cases[] = {{5, 5, 10, true},  {10, 5, 10, true}, {4, 5, 10, false}, {11, 5, 10, false},
               {0, 0, 0, true},   {65535, 0, 65535, true}, {7, 10, 5, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(WithinRange(c.value, c.low, c.high), c.within) << c.value << " in " << c.low << ".." << c.high;
  }
}

}  // namespace
