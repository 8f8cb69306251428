/*
 * Exercises the interrupt-driven rings and flow control against a simulated UART, with a far end
 * whose lines, input and output the tests script. A test opens a port through Open, queues or
 * sends bytes, then lets simulated time pass with RunFor or RunUntil so that the interrupt handler
 * can move them. Turning the far end's reading off keeps a byte stuck in THR, which makes ring
 * counts exact and exposes code that would wait for the transmitter. Errors are checked in two
 * places: AsyncStatus, and the codes the port's error handler records.
 */
#include "serial/uart_interrupts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/port_helpers.h"
#include "support/serial_fixture.h"

using platform::UartChip;

namespace {

// Outlives the single test, so Open empties it; without that, codes from an earlier test would
// show up in the next one's comparison.
std::vector<uint16_t> HandledCodes;
void RecordingHandler(uint32_t, uint16_t& code) { HandledCodes.push_back(code); }

class UartInterruptsTest : public SerialFixture {
 protected:
  ComPort* port = nullptr;

  // Puts one UART at COM1's usual address and IRQ 4 and opens COM index 0 on it. A failed ASSERT
  // in here ends just this helper, not the test that called it.
  void Open(UartChip chip = UartChip::Uart16550A, uint16_t inputSize = 1000, uint16_t outputSize = 1000,
            FarEnd* far = nullptr) {
    Install(0x3F8, 4, chip, far);
    OpenPort(port, 0, inputSize, outputSize);
    ASSERT_EQ(AsyncStatus, StatusOk);
    // The recorder can be attached only once OpenPort has supplied the port, so codes are counted
    // from this point on.
    HandledCodes.clear();
    port->errorHandler = RecordingHandler;
  }

  // For bytes that must be accepted: a full ring fails here. Tests that expect a refusal call
  // QueueByte themselves.
  void Queue(const std::string& bytes) {
    for (unsigned char c : bytes) {
      QueueByte(port, c);
      ASSERT_EQ(AsyncStatus, StatusOk);
    }
  }

  // Every byte waiting in the input ring, taken.
  std::string TakeAll() {
    // InputWaiting is asked before each take because TakeByte on an empty ring reports an error
    // and would add a code. AsyncStatus is left as the last take set it.
    std::string taken;
    while (InputWaiting(port)) {
      uint8_t byte = 0;
      TakeByte(port, byte);
      taken += static_cast<char>(byte);
    }
    return taken;
  }

  // Compares the bytes waiting in the ring now, not a running total, so bytes already taken do not
  // count.
  bool Received(size_t count) {
    return RunUntil([&] { return port->inputCount >= count; });
  }
};

TEST_F(UartInterruptsTest, BytesFlowBothWaysOnEveryChip) {
  FarEnd ends[4];  // outlive the UARTs wired to them
  int next = 0;
  for (UartChip chip : {UartChip::Uart8250B, UartChip::Uart16450, UartChip::Uart16550, UartChip::Uart16550A}) {
    SCOPED_TRACE(static_cast<int>(chip));
    if (port != nullptr) ClosePort(port);
    // The next pass installs its UART at the same address, so the previous one has to go first.
    platform::RemoveUarts();
    FarEnd& far = ends[next++];
    Open(chip, 1000, 1000, &far);
    std::string text;
    // The cast wraps after 255: the text is 0 to 255 followed by 0 to 43. It therefore holds NUL,
    // XON and XOFF, which must pass as plain data while software flow control is not set up.
    for (int i = 0; i < 300; ++i) text += static_cast<char>(i);
    far.Send(text);
    Queue(text.substr(0, 200));
    ASSERT_TRUE(RunUntil([&] { return port->outputCount == 0 && port->inputCount == 300; }))
        << "queued " << port->outputCount << ", received " << port->inputCount << ", sent " << far.sent.size();
    // An empty output ring means the last byte was handed to THR, not that it arrived; this gives
    // it time to reach the far end.
    RunFor(20);
    EXPECT_EQ(far.sent, text.substr(0, 200));
    EXPECT_EQ(TakeAll(), text);
    EXPECT_EQ(AsyncStatus, StatusOk);
    EXPECT_TRUE(HandledCodes.empty());
    ClosePort(port);
  }
}

TEST_F(UartInterruptsTest, TheTransmitInterruptIsOnOnlyWhileBytesAreQueued) {
  Open();
  // 0x0D enables received data (1), line status (4) and modem status (8). The THR-empty bit (2)
  // makes it 0x0F while sending.
  EXPECT_EQ(Reg(port, uart::Ier), 0x0D);
  // Queued into an idle port, the byte goes to THR at once.
  line.reading = false;
  QueueByte(port, 'a');
  EXPECT_EQ(port->outputCount, 0);
  EXPECT_EQ(Reg(port, uart::Ier), 0x0F);
  EXPECT_EQ(port->thrInterruptOn, 1);
  EXPECT_EQ(port->transmitterIdle, 0);
  // The transmitter is marked busy by 'a', so KickTransmitter does nothing and both bytes stay in
  // the ring.
  Queue("bc");
  EXPECT_EQ(port->outputCount, 2);
  RunFor(100);
  EXPECT_EQ(line.sent, "");  // the far end takes nothing: THR stays full
  line.reading = true;
  ASSERT_TRUE(RunUntil([&] { return line.sent == "abc"; }));
  // The interrupt goes off one step after the last byte leaves the ring: the next THR-empty cause
  // finds nothing queued and clears the bit.
  ASSERT_TRUE(RunUntil([&] { return port->thrInterruptOn == 0; }));
  EXPECT_EQ(Reg(port, uart::Ier), 0x0D);
  EXPECT_EQ(port->transmitterIdle, 1);
  EXPECT_EQ(port->outputCount, 0);
  // And the next byte starts the transmitter again.
  Queue("d");
  ASSERT_TRUE(RunUntil([&] { return line.sent == "abcd"; }));
}

TEST_F(UartInterruptsTest, AFullOutputRingDropsTheByte) {
  Open(UartChip::Uart16550A, 1000, 10);
  line.reading = false;
  Queue(std::string(11, 'x'));  // one in THR, ten in the ring
  EXPECT_EQ(port->outputCount, 10);
  EXPECT_FALSE(OutputRoom(port));
  QueueByte(port, 'y');
  EXPECT_EQ(AsyncStatus, StatusBufferFull + ReportedBias);
  // 12921 is StatusBufferFull, 2921, plus ReportedBias, 10000.
  EXPECT_EQ(HandledCodes, std::vector<uint16_t>{12921});
  EXPECT_EQ(port->outputCount, 10);
  line.reading = true;
  ASSERT_TRUE(RunUntil([&] { return port->outputCount == 0; }));
  RunFor(20);
  EXPECT_EQ(line.sent, std::string(11, 'x'));
}

TEST_F(UartInterruptsTest, AModemChangeWhileTheFarEndTakesNothingLeavesTheTransmitterToItsInterrupt) {
  // A far end that takes nothing keeps THR full. A change of its modem lines
  // then must not wait in the handler for THR to empty, which it never does;
  // the THR-empty interrupt sends the rest once the far end reads again.
  Open();
  line.reading = false;
  Queue("abc");
  RunFor(10);
  EXPECT_EQ(line.sent, "");
  line.inputs.dsr = false;
  RunFor(10);
  // The mask covers the DSR level and its change bit, so equality with the change bit alone says
  // both that DSR is down and that the change was recorded.
  EXPECT_EQ(port->modemStatus & (uart::MsrDsr | uart::MsrDeltaDsr), uart::MsrDeltaDsr);
  line.reading = true;
  ASSERT_TRUE(RunUntil([&] { return line.sent == "abc"; }));
  EXPECT_EQ(port->outputCount, 0);
}

TEST_F(UartInterruptsTest, TakeByteOnAnEmptyRing) {
  Open();
  uint8_t byte = 0;
  TakeByte(port, byte);
  EXPECT_EQ(byte, 0xFF);
  // The error handler gets the biased 12922, but TakeByte then stores the plain 2922 in
  // AsyncStatus. The full-ring error differs: its biased code stays.
  EXPECT_EQ(AsyncStatus, StatusBufferEmpty);
  EXPECT_EQ(HandledCodes, std::vector<uint16_t>{12922});
}

TEST_F(UartInterruptsTest, AFullInputRingLosesTheByteAndReportsItOnce) {
  Open(UartChip::Uart16550A, 10);
  line.Send("0123456789AB");
  ASSERT_TRUE(Received(10));
  // The ring is full after ten bytes; the extra time lets 'A' and 'B' arrive and be counted as
  // lost.
  RunFor(50);
  EXPECT_EQ(port->inputCount, 10);
  EXPECT_EQ(port->overflowCount, 2);
  // The loss is reported with the first byte taken, '0', although the bytes lost came after '9'.
  // That take clears the count, so the next ones are clean.
  struct Step {
    char byte;
    uint16_t status;
  } steps[] = {{'0', StatusBufferFull + ReportedBias}, {'1', StatusOk}, {'2', StatusOk}};
  for (const Step& s : steps) {
    uint8_t byte = 0;
    TakeByte(port, byte);
    EXPECT_EQ(byte, s.byte);
    EXPECT_EQ(AsyncStatus, s.status) << s.byte;
  }
  EXPECT_EQ(HandledCodes, std::vector<uint16_t>{12921});
  EXPECT_EQ(TakeAll(), "3456789");
  // The ring wrapped cleanly: the next bytes arrive whole.
  line.Send("xyz");
  ASSERT_TRUE(Received(3));
  EXPECT_EQ(TakeAll(), "xyz");
}

TEST_F(UartInterruptsTest, AFloodPastTheCountIsReportedOnceAndTheCountSaturates) {
  // A caller's flood while nothing takes from the ring: 70000 bytes lost,
  // more than the count holds. It stays at its top, the loss is reported at
  // the next take, once, and the ring keeps the first bytes.
  Open(UartChip::Uart16550A, 10);
  line.Send(std::string(10, 'k') + std::string(70000, 'x'));
  // About 70000 bytes need far more simulated time than the other waits, hence the explicit limit.
  ASSERT_TRUE(RunUntil([&] { return line.incoming.empty(); }, 120000));
  RunFor(20);
  EXPECT_EQ(port->inputCount, 10);
  EXPECT_EQ(port->overflowCount, 0xFFFF);
  uint8_t byte = 0;
  TakeByte(port, byte);
  EXPECT_EQ(AsyncStatus, StatusBufferFull + ReportedBias);
  EXPECT_EQ(port->overflowCount, 0);
  EXPECT_EQ(TakeAll(), std::string(9, 'k'));
  EXPECT_EQ(HandledCodes, std::vector<uint16_t>{12921});
}

// Line errors gather in one port-wide lineStatus, not beside each byte. TakeByte reports the most
// serious one, overrun before parity before framing, then clears all three, so overrun with parity
// gives 12901 once and the following take gives 0.
TEST_F(UartInterruptsTest, LineErrorsAreReportedOneTakeAtATime) {
  Open();
  struct Case {
    const char* name;
    uint8_t errors;
    std::vector<uint16_t> statuses;  // of the takes of the erroneous byte and the next
  } cases[] = {
      {"overrun and parity together", uart::LsrOverrun | uart::LsrParityError, {12901, 0}},
      {"parity", uart::LsrParityError, {12902, 0}},
      {"framing", uart::LsrFramingError, {12903, 0}},
      {"parity and framing", uart::LsrParityError | uart::LsrFramingError, {12902, 0}},
  };
  // The cases share one open port, so each relies on the one before having cleared its error bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.Send("e", c.errors);
    line.Send("k");
    ASSERT_TRUE(Received(2));
    for (uint16_t expected : c.statuses) {
      uint8_t byte = 0;
      TakeByte(port, byte);  // delivered all the same
      EXPECT_EQ(AsyncStatus, expected);
    }
    EXPECT_EQ(port->lineStatus & (uart::LsrOverrun | uart::LsrParityError | uart::LsrFramingError), 0);
  }
}

TEST_F(UartInterruptsTest, XoffAndXonFromTheFarEndAreObeyedAndNeverStored) {
  Open();
  // Marks of 0 are accepted because they are checked only when SoftFlowSendXoff is among the
  // options.
  ConfigureSoftwareFlow(port, true, 0, 0, SoftFlowObeyXoff);
  ASSERT_EQ(AsyncStatus, StatusOk);
  line.Send("a\x13");
  ASSERT_TRUE(RunUntil([&] { return port->remoteStopped == 1; }));
  EXPECT_EQ(SoftwareFlowCondition(port), 2);
  Queue("xyz");
  RunFor(200);
  EXPECT_EQ(line.sent, "");
  // Each queued byte still kicks the idle transmitter; TransmitNext sees the stop, records hold 2
  // and leaves the ring alone.
  EXPECT_EQ(port->transmitHold, 2);
  // The literal is split because \x11c would be read as one longer hex escape. The XON finds three
  // bytes queued and an idle transmitter, so the handler starts sending at once.
  line.Send("b\x11" "c");
  ASSERT_TRUE(RunUntil([&] { return line.sent == "xyz"; }));
  EXPECT_EQ(port->remoteStopped, 0);
  // Five bytes came in, but the XOFF and the XON were not stored, which leaves three.
  ASSERT_TRUE(Received(3));
  EXPECT_EQ(TakeAll(), "abc");
  EXPECT_EQ(SoftwareFlowCondition(port), 1);

  // Without the option they are ordinary bytes.
  ConfigureSoftwareFlow(port, false, 0, 0, 0);
  line.Send("\x13\x11");
  ASSERT_TRUE(Received(2));
  EXPECT_EQ(TakeAll(), "\x13\x11");
  EXPECT_EQ(SoftwareFlowCondition(port), 0);
}

TEST_F(UartInterruptsTest, XoffIsSentAtTheHighMarkAndXonBelowTheLowMark) {
  Open(UartChip::Uart16550A, 100);
  ConfigureSoftwareFlow(port, true, 20, 10, SoftFlowSendXoff);
  ASSERT_EQ(AsyncStatus, StatusOk);
  line.Send(std::string(25, 'q'));
  ASSERT_TRUE(Received(25));
  RunFor(20);
  EXPECT_EQ(line.sent, "\x13");  // once, when the 21st byte came
  EXPECT_EQ(port->localStopped, 1);
  EXPECT_EQ(SoftwareFlowCondition(port), 3);
  uint8_t byte = 0;
  while (port->inputCount >= 10) TakeByte(port, byte);
  // The takes stop at 9 bytes, the first count below the low mark of 10. That take sends the XON,
  // and this lets it reach the far end.
  RunFor(20);
  EXPECT_EQ(line.sent, "\x13\x11");
  EXPECT_EQ(port->localStopped, 0);
}

TEST_F(UartInterruptsTest, AFlowCharacterWhileTheFarEndTakesNothingWaitsForTheTransmitterInterrupt) {
  // A far end that takes nothing keeps THR full ('a' stays there). An XOFF
  // due at the high mark, an XON due below the low mark and an XON received
  // while a byte is being sent once waited for THR with interrupts off, for
  // ever; now the flow character goes out at the next THR-empty interrupt,
  // ahead of the ring (only the last of several), once the far end reads.
  struct Case {
    const char* name;
    uint8_t flowOptions;
    std::string farSends;
    bool takeBelowLowMark;
    std::string sent;
  };
  // In the second case the XOFF is still pending when the XON falls due and is overwritten, so the
  // far end sees one flow character. In the third the stop is lifted while 'a' is still in THR, so
  // the handler starts nothing itself.
  const Case cases[] = {
      {"XOFF at the high mark", SoftFlowSendXoff, std::string(25, 'q'), false, "a\x13" "bc"},
      {"XON below the low mark replaces it", SoftFlowSendXoff, std::string(25, 'q'), true, "a\x11" "bc"},
      {"XON received while sending", SoftFlowObeyXoff, "\x13\x11", false, "abc"},
  };
  FarEnd ends[std::size(cases)];
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FarEnd& far = ends[next++];
    Open(UartChip::Uart16550A, 100, 1000, &far);
    ConfigureSoftwareFlow(port, true, 20, 10, c.flowOptions);
    ASSERT_EQ(AsyncStatus, StatusOk);
    far.reading = false;
    // Queued before the flood so that 'a' already fills THR; with THR empty the XOFF would be
    // written directly and the pending path would not be tested.
    Queue("abc");
    RunFor(10);
    far.Send(c.farSends);
    RunFor(50);
    EXPECT_EQ(far.sent, "");
    if (c.takeBelowLowMark) {
      uint8_t byte = 0;
      while (port->inputCount >= 10) TakeByte(port, byte);
      RunFor(10);
    }
    far.reading = true;
    ASSERT_TRUE(RunUntil([&] { return far.sent.size() >= c.sent.size() && port->outputCount == 0; }));
    // Extra time after the expected length is reached, so that a surplus flow character would show
    // in the comparison.
    RunFor(10);
    EXPECT_EQ(far.sent, c.sent);
    ClosePort(port);
    platform::RemoveUarts();
  }
}

TEST_F(UartInterruptsTest, HardwareFlowHoldsSendingOnCtsAndDropsRtsAtTheHighMark) {
  Open(UartChip::Uart16550A, 100);
  ConfigureHardwareFlow(port, true, 20, 10, HardFlowUseRts | HardFlowRequireCts);
  ASSERT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(port->rxLineMask, uart::McrRts);
  EXPECT_EQ(port->txLineMask, uart::MsrCts);
  EXPECT_EQ(HardwareFlowCondition(port), 1);

  line.inputs.cts = false;
  // TransmitNext judges CTS by the stored modemStatus, not by the pin, so the handler must have
  // seen the drop before anything is queued.
  ASSERT_TRUE(RunUntil([&] { return (port->modemStatus & uart::MsrCts) == 0; }));
  Queue("held");
  RunFor(100);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(port->transmitHold, 1);
  EXPECT_EQ(HardwareFlowCondition(port), 2);
  line.inputs.cts = true;  // the modem-status interrupt resumes it
  ASSERT_TRUE(RunUntil([&] { return line.sent == "held"; }));

  EXPECT_TRUE(line.control.rts);
  line.Send(std::string(25, 'r'));
  // This far end keeps sending after RTS falls, and the bytes are still stored: blocking signals
  // the sender but does not close the ring. RTS fell at the 21st byte, when the count was 20.
  ASSERT_TRUE(Received(25));
  EXPECT_FALSE(line.control.rts);
  EXPECT_TRUE(line.control.dtr);
  EXPECT_EQ(HardwareFlowCondition(port), 3);
  uint8_t byte = 0;
  while (port->inputCount >= 10) TakeByte(port, byte);
  // RTS is flipped by XOR both ways, and receiveBlocked keeps the flips paired. The take that
  // leaves 9 bytes flips it back.
  EXPECT_TRUE(line.control.rts);
  EXPECT_EQ(port->receiveBlocked, 0);

  ConfigureHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowCondition(port), 0);
}

TEST_F(UartInterruptsTest, FlowConfigurationIsChecked) {
  Open(UartChip::Uart16550A, 100);
  // The high mark must lie from 10 to the ring size, here 100, and the low mark from 10 to the
  // high mark, ends included. 18904 is the bad-argument code and 18901 the bad-size code, both
  // with the bias added.
  struct Case {
    const char* name;
    bool hardware;
    uint16_t high, low, options;
    uint16_t status;
  } cases[] = {
      {"no line chosen", true, 50, 20, 0, 18904},
      {"high above the ring", true, 101, 20, 0x01, 18901},
      {"low above high", true, 50, 51, 0x01, 18901},
      {"low under 10", true, 50, 9, 0x01, 18901},
      {"whole ring", true, 100, 10, 0x01, 0},
      {"xoff marks checked", false, 9, 9, SoftFlowSendXoff, 18901},
      {"obeying needs no marks", false, 0, 0, SoftFlowObeyXoff, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hardware)
      ConfigureHardwareFlow(port, true, c.high, c.low, c.options);
    else
      ConfigureSoftwareFlow(port, true, c.high, c.low, c.options);
    EXPECT_EQ(AsyncStatus, c.status);
  }
  // Inverted lines: the levels leave out the inverted bits.
  ConfigureHardwareFlow(port, true, 50, 20, 0xFF);
  EXPECT_EQ(port->rxLineMask, 0x03);
  EXPECT_EQ(port->rxLineLevels, 0x00);
  EXPECT_EQ(port->txLineMask, 0x30);
  EXPECT_EQ(port->txLineLevels, 0x00);
  // The same four lines without the inversion bits: now the levels equal the masks, meaning each
  // line is high when flow is allowed.
  ConfigureHardwareFlow(port, true, 50, 20, 0x0F);
  EXPECT_EQ(port->rxLineLevels, 0x03);
  EXPECT_EQ(port->txLineLevels, 0x30);
}

TEST_F(UartInterruptsTest, ModemStatusChangesKeepTheirDeltaBits) {
  Open();
  line.inputs.dcd = false;
  ASSERT_TRUE(RunUntil([&] { return (port->modemStatus & uart::MsrDcd) == 0; }));
  EXPECT_FALSE(CarrierPresent(port));
  // Reading MSR clears the change bits in the chip, so they last only because the handler merges
  // the old ones into modemStatus.
  EXPECT_NE(port->modemStatus & uart::MsrDeltaDcd, 0);
  line.inputs.dsr = false;
  ASSERT_TRUE(RunUntil([&] { return (port->modemStatus & uart::MsrDsr) == 0; }));
  EXPECT_NE(port->modemStatus & uart::MsrDeltaDcd, 0);  // kept from the earlier change
  EXPECT_NE(port->modemStatus & uart::MsrDeltaDsr, 0);
  ReadModemStatus(port, 0xF0);
  EXPECT_EQ(port->modemStatus & 0x0F, 0);
}

TEST_F(UartInterruptsTest, PeekBufferUsageAndDiscard) {
  Open(UartChip::Uart16550A, 10, 20);
  line.Send("0123456789");
  ASSERT_TRUE(Received(10));
  uint8_t byte = 0;
  for (int i = 0; i < 6; ++i) TakeByte(port, byte);  // tail at 6: peeks wrap
  line.Send("ab");
  ASSERT_TRUE(Received(6));
  // Position 4 maps to offset (6 + 4 - 1) % 10 = 9, the last slot; position 5 maps to 10 % 10 = 0,
  // where 'a' was stored after the wrap. Position 7 is past the six waiting, and 0 is answered the
  // same way.
  struct Case {
    uint16_t position;
    uint8_t byte;
    uint16_t status;
  } cases[] = {{1, '6', 0}, {4, '9', 0}, {5, 'a', 0}, {6, 'b', 0}, {7, 0xFF, 2922}, {0, 0xFF, 2922}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    PeekInput(port, byte, c.position);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(AsyncStatus, c.status);
  }
  EXPECT_EQ(port->inputCount, 6);

  line.reading = false;
  Queue("xyz");
  uint16_t inputFree = 0, outputFree = 0, inputUsed = 0, outputUsed = 0;
  BufferUsage(port, inputFree, outputFree, inputUsed, outputUsed);
  EXPECT_EQ(inputFree, 4);
  EXPECT_EQ(inputUsed, 6);
  EXPECT_EQ(outputUsed, 2);  // 'x' is in THR
  EXPECT_EQ(outputFree, 18);

  DiscardBuffers(port, true, true);
  EXPECT_FALSE(InputWaiting(port));
  EXPECT_EQ(port->outputCount, 0);
  line.reading = true;
  RunFor(50);
  // Discarding empties the ring but cannot recall a byte already in THR, so 'x' still goes out
  // while 'y' and 'z' are gone.
  EXPECT_EQ(line.sent, "x");
}

TEST_F(UartInterruptsTest, SetFlowCharsResumesAndRefusesEqualCharacters) {
  Open();
  ConfigureSoftwareFlow(port, true, 0, 0, SoftFlowObeyXoff);
  line.Send("\x13");
  ASSERT_TRUE(RunUntil([&] { return port->remoteStopped == 1; }));
  Queue("go");
  RunFor(50);
  EXPECT_EQ(line.sent, "");
  // The resume part takes effect even though the equal characters are refused: the stop is lifted
  // and the ring kicked, while XON stays 0x11.
  SetFlowChars(port, 'Q', 'Q', true);
  EXPECT_EQ(port->xonChar, 0x11);
  ASSERT_TRUE(RunUntil([&] { return line.sent == "go"; }))
      << "sent '" << line.sent << "', idle " << int(port->transmitterIdle) << ", hold " << int(port->transmitHold)
      << ", queued " << port->outputCount;
  SetFlowChars(port, 'Q', 'S', false);
  EXPECT_EQ(port->xonChar, 'Q');
  EXPECT_EQ(port->xoffChar, 'S');
}

TEST_F(UartInterruptsTest, SendBreakSignalHoldsTheLineSpacing) {
  Open();
  // The far end must be reading here, because the call polls LSR with interrupts off until its NUL
  // has gone out.
  SendBreakSignal(port);
  EXPECT_EQ(AsyncStatus, StatusOk);
  EXPECT_EQ(line.breaksSeen, 1);
  EXPECT_FALSE(line.control.breakOn);
  EXPECT_EQ(Reg(port, uart::Lcr) & uart::LcrBreak, 0);
}

TEST_F(UartInterruptsTest, AKickOfAnEmptyRingSendsNothing) {
  Open();
  // The transmitter is idle, so the kick does reach TransmitNext; its check for an empty ring is
  // what keeps a stale byte from being sent and the count from being stepped down from 0.
  KickTransmitter(port);
  RunFor(20);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(port->outputCount, 0);
}

}  // namespace
