// The UART models driven as the serial layer drives them: port I/O and the
// virtual clock only, with a scripted far end.

#include "platform/pc/uart_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace uart;
using platform::PortIn;
using platform::PortOut;
using platform::UartChip;
using platform::sim::Pacing;
using platform::sim::ScriptedLine;

constexpr uint16_t Base = 0x3F8;

const char* ChipName(UartChip chip) {
  switch (chip) {
    case UartChip::Uart8250B: return "8250B";
    case UartChip::Uart16450: return "16450";
    case UartChip::Uart16550: return "16550";
    case UartChip::Uart16550A: return "16550A";
  }
  return "?";
}

class UartModelTest : public ::testing::Test {
 protected:
  void Start(UartChip chip = UartChip::Uart16550A, Pacing pacing = Pacing::Unpaced, uint32_t baud = 38400,
             uint64_t lateServiceAllowanceUs = 0) {
    line_ = std::make_unique<ScriptedLine>(pacing);
    platform::sim::SimOptions options;
    options.lateServiceAllowanceUs = lateServiceAllowanceUs;
    platform::UartWiring wiring;
    wiring.chip = chip;
    wiring.baud = baud;
    wiring.line = line_.get();
    options.uarts.push_back(wiring);
    platform::sim::StartSimMachine(options);
  }
  void SetUp() override { Start(); }
  void TearDown() override { platform::RemoveUarts(); }

  static uint8_t In(uint16_t reg) { return PortIn(Base + reg); }
  static void Out(uint16_t reg, uint8_t value) { PortOut(Base + reg, value); }
  static uint64_t Now() { return platform::sim::NowUs(); }
  // Reads until the byte comes, as a polling driver does; the clock moves
  // through the idle waits.
  static uint8_t WaitLsr(uint8_t bits, int limit = 100000) {
    for (int i = 0; i < limit; ++i) {
      uint8_t lsr = In(Lsr);
      if ((lsr & bits) == bits) return lsr;
    }
    ADD_FAILURE() << "LSR never showed " << int(bits);
    return 0;
  }

  std::unique_ptr<ScriptedLine> line_;
};

TEST_F(UartModelTest, InstalledAsABbsLeavesIt) {
  EXPECT_EQ(In(Ier), 0x00);
  EXPECT_EQ(In(Iir), 0x01);
  EXPECT_EQ(In(Lcr), 0x03);
  EXPECT_EQ(In(Mcr), McrDtr | McrRts);
  EXPECT_EQ(In(Lsr), LsrThrEmpty | LsrTransmitterEmpty);
  EXPECT_EQ(In(Msr), MsrDcd | MsrDsr | MsrCts) << "a caller on line, no delta at start";
  Out(Lcr, 0x83);
  EXPECT_EQ(In(Dll), 3);
  EXPECT_EQ(In(Dlm), 0);
  Out(Lcr, 0x03);
  EXPECT_TRUE(line_->LastControl().dtr);
  EXPECT_TRUE(line_->LastControl().rts);
  EXPECT_FALSE(line_->LastControl().out2);
  EXPECT_EQ(line_->LastFormat(), (platform::LineFormat{3, 8, 0, 1}));
  EXPECT_EQ(PortIn(0x2F8 + Lsr), 0xFF) << "no UART at COM2: the bus floats";
}

TEST_F(UartModelTest, StandardWiringOfEachComPort) {
  struct Case {
    unsigned com;
    uint16_t base;
    uint8_t irq;
  } cases[] = {{1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}, {5, 0x4220, 3},
               {6, 0x4228, 3}, {7, 0x5220, 3}, {8, 0x5228, 3}, {0, 0, 0}, {9, 0, 0}};
  for (const Case& c : cases) {
    platform::UartWiring w = platform::StandardUartWiring(c.com);
    EXPECT_EQ(w.base, c.base) << c.com;
    EXPECT_EQ(w.irq, c.irq) << c.com;
    EXPECT_EQ(w.chip, UartChip::Uart16550A);
  }
}

TEST_F(UartModelTest, AnInterruptArrivesAtItsIrqsVector) {
  // The 8259 pair as the BIOS leaves it: IRQ 0 to 7 at vectors 08h to 0Fh,
  // IRQ 8 to 15 at 70h to 77h.
  struct Route {
    uint8_t irq, vector;
  };
  for (const Route r : {Route{4, 0x0C}, Route{3, 0x0B}, Route{7, 0x0F}, Route{9, 0x71}, Route{15, 0x77}}) {
    platform::UartWiring wiring;
    wiring.base = 0x2E8;
    wiring.irq = r.irq;
    platform::InstallUart(wiring);
    uint8_t irq = 0, vector = 0;
    ASSERT_TRUE(platform::UartInterruptRoute(0x2E8, irq, vector));
    EXPECT_EQ(irq, r.irq);
    EXPECT_EQ(vector, r.vector) << "IRQ " << int(r.irq);
  }
  uint8_t irq = 0, vector = 0;
  EXPECT_FALSE(platform::UartInterruptRoute(0x2F8, irq, vector)) << "no UART there";
}

TEST_F(UartModelTest, LineFormatFollowsLcrAndTheDivisorLatch) {
  struct Case {
    uint8_t lcr;
    uint16_t divisor;
    platform::LineFormat format;
  } cases[] = {
      {0x03, 12, {12, 8, 0, 1}}, {0x0A, 48, {48, 7, 1, 1}}, {0x1B, 1, {1, 8, 2, 1}},
      {0x2B, 6, {6, 8, 3, 1}},   {0x3B, 6, {6, 8, 4, 1}},   {0x07, 384, {384, 8, 0, 2}},
      {0x00, 0, {0, 5, 0, 1}},
  };
  for (const Case& c : cases) {
    Out(Lcr, 0x80);
    Out(Dll, static_cast<uint8_t>(c.divisor));
    Out(Dlm, static_cast<uint8_t>(c.divisor >> 8));
    Out(Lcr, c.lcr);
    EXPECT_EQ(line_->LastFormat(), c.format) << int(c.lcr);
    EXPECT_EQ(In(Lcr), c.lcr);
  }
  // The divisor latch hides RBR/THR and IER only while DLAB is set.
  Out(Lcr, 0x83);
  Out(Dlm, 0x0F);
  Out(Lcr, 0x03);
  EXPECT_EQ(In(Ier), 0x00);
  Out(Ier, 0xFF);
  EXPECT_EQ(In(Ier), 0x0F) << "IER's upper nibble reads 0";
}

// The serial layer's detection, register for register.
struct Detected {
  bool reservedClear, ierEchoes;
  int type;  // 1 8250B, 2 16450, 3 16550, 4 16550A
};

Detected Detect(uint16_t base) {
  Detected d{};
  d.reservedClear = (PortIn(base + Ier) & 0xF0) == 0 && (PortIn(base + Iir) & 0x30) == 0 &&
                    (PortIn(base + Mcr) & 0xE0) == 0;
  uint8_t ier = PortIn(base + Ier);
  PortOut(base + Ier, 0);
  uint8_t back = PortIn(base + Ier);
  PortOut(base + Ier, ier);
  d.ierEchoes = back == 0;
  uint8_t scr = PortIn(base + Scr);
  PortOut(base + Scr, 0xF0);
  if (PortIn(base + Scr) != 0xF0) {
    d.type = 1;
    return d;
  }
  PortOut(base + Scr, scr);
  uint8_t old = PortIn(base + Iir);
  PortOut(base + Fcr, 0xC1);
  uint8_t now = PortIn(base + Iir);
  if ((old & 0xC0) != 0xC0) {
    PortOut(base + Fcr, 0x01);
    PortOut(base + Fcr, 0x00);
  }
  d.type = (now >> 6) == 0 ? 2 : (now >> 6) == 2 ? 3 : (now >> 6) == 3 ? 4 : -1;
  return d;
}

TEST_F(UartModelTest, EachChipAnswersItsDetectionSignature) {
  struct Case {
    UartChip chip;
    int type;
    uint8_t iirAfterFifoOn;
  } cases[] = {{UartChip::Uart8250B, 1, 0x01},
               {UartChip::Uart16450, 2, 0x01},
               {UartChip::Uart16550, 3, 0x81},
               {UartChip::Uart16550A, 4, 0xC1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ChipName(c.chip));
    Start(c.chip);
    Detected d = Detect(Base);
    EXPECT_TRUE(d.reservedClear);
    EXPECT_TRUE(d.ierEchoes);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(In(Iir), 0x01) << "detection leaves the FIFO off";
    Out(Fcr, 0x01);
    EXPECT_EQ(In(Iir), c.iirAfterFifoOn);
    Out(Fcr, 0x00);
  }
  // Nothing at the address: the presence tests fail.
  Detected none = Detect(0x2E8);
  EXPECT_FALSE(none.reservedClear);
  EXPECT_FALSE(none.ierEchoes);
}

TEST_F(UartModelTest, AFifoLeftOnStaysOnThroughDetection) {
  Out(Fcr, 0xC1);
  EXPECT_EQ(Detect(Base).type, 4);
  EXPECT_EQ(In(Iir) & 0xC0, 0xC0);
  EXPECT_TRUE(Detect(Base).reservedClear) << "a FIFO on is not a reserved bit";
}

// Every cause at once, then each serviced in turn: the order of IIR.
TEST_F(UartModelTest, IirReportsCausesByPriority) {
  Out(Ier, 0x0F);
  line_->SendByteAt(platform::sim::NowMs(), {0x41, LsrParityError});
  line_->DropCarrierAt(platform::sim::NowMs());
  struct Step {
    uint8_t iir;
    uint16_t serviceReg;  // read to clear the cause
  } steps[] = {{IirLineStatus, Lsr}, {IirReceivedData, Rbr}, {IirThrEmpty, Iir}, {IirModemStatus, Msr},
               {IirNoInterrupt, Iir}};
  for (const Step& s : steps) {
    uint8_t iir = In(Iir);
    EXPECT_EQ(iir, s.iir);
    if (s.serviceReg != Iir) In(s.serviceReg);
  }
}

TEST_F(UartModelTest, AnIirReadClearsThrEmptyOnlyWhenItIsTheCauseReported) {
  Out(Ier, IerReceivedData | IerThrEmpty);
  line_->SendAt(platform::sim::NowMs(), "x");
  EXPECT_EQ(In(Iir), IirReceivedData);
  EXPECT_EQ(In(Iir), IirReceivedData) << "THRE waits behind received data";
  EXPECT_EQ(In(Rbr), 'x');
  EXPECT_EQ(In(Iir), IirThrEmpty) << "not lost by the reads that reported received data";
  EXPECT_EQ(In(Iir), IirNoInterrupt);
}

TEST_F(UartModelTest, ThrEmptyRules) {
  struct Case {
    const char* name;
    void (*act)();
    uint8_t iir;
  } cases[] = {
      {"enabling ETBEI with THR empty raises it", [] { Out(Ier, IerThrEmpty); }, IirThrEmpty},
      {"an IIR read acknowledges it", [] { In(Iir); }, IirNoInterrupt},
      {"rewriting IER with ETBEI set does not", [] { Out(Ier, IerThrEmpty); }, IirNoInterrupt},
      {"turning ETBEI off and on again does", [] { Out(Ier, 0); Out(Ier, IerThrEmpty); }, IirThrEmpty},
      {"writing THR clears it; the byte leaving raises it", [] { Out(Thr, 'a'); }, IirThrEmpty},
      {"acknowledged, then disabled", [] { In(Iir); Out(Ier, 0); }, IirNoInterrupt},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(In(Iir), c.iir) << c.name;
  }
  EXPECT_EQ(line_->Sent(), "a");
  // With the far end not reading, THR stays full and nothing is raised.
  line_->StopReadingAt(0);
  Out(Thr, 'b');
  Out(Ier, IerThrEmpty);
  EXPECT_EQ(In(Iir), IirNoInterrupt);
  EXPECT_EQ(In(Lsr) & (LsrThrEmpty | LsrTransmitterEmpty), 0);
}

TEST_F(UartModelTest, FifoTriggerLevels) {
  struct Case {
    uint8_t fcr;
    unsigned trigger;
  } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    Start();
    Out(Fcr, c.fcr);
    Out(Ier, IerReceivedData);
    uint64_t t = platform::sim::NowMs();
    for (unsigned n = 1; n <= c.trigger; ++n) line_->SendAt(t + n, "z");
    for (unsigned n = 1; n <= c.trigger; ++n) {
      platform::sim::AdvanceMs(1);
      uint8_t iir = In(Iir);
      EXPECT_EQ(iir & 0x0F, n < c.trigger ? IirNoInterrupt : IirReceivedData) << int(c.fcr) << " at " << n;
      EXPECT_EQ(iir & 0xC0, 0xC0);
    }
    // Reading below the trigger withdraws the cause; DR stays while bytes wait.
    In(Rbr);
    if (c.trigger > 1) {
      EXPECT_EQ(In(Iir) & 0x0F, IirNoInterrupt);
      EXPECT_EQ(In(Lsr) & LsrDataReady, LsrDataReady);
    }
  }
}

TEST_F(UartModelTest, SixteenByteFifosAndLosslessReceive) {
  Out(Fcr, 0xC7);
  line_->SendAt(platform::sim::NowMs(), std::string(40, 'r'));
  In(Lsr);
  EXPECT_EQ(line_->Waiting(), 24u) << "the line is read only while the FIFO has room";
  std::string got;
  for (int i = 0; i < 40 && (In(Lsr) & LsrDataReady); ++i) got += static_cast<char>(In(Rbr));
  EXPECT_EQ(got, std::string(40, 'r'));
  EXPECT_EQ(In(Lsr) & LsrOverrun, 0);

  // FIFO off: RBR holds one and the line keeps the rest.
  Out(Fcr, 0x00);
  line_->SendAt(platform::sim::NowMs(), "abc");
  In(Lsr);
  EXPECT_EQ(line_->Waiting(), 2u);
  EXPECT_EQ(In(Rbr), 'a');
  EXPECT_EQ(In(Rbr), 'b');
  EXPECT_EQ(In(Rbr), 'c');
  EXPECT_EQ(In(Lsr) & (LsrDataReady | LsrOverrun), 0);

  // Sixteen bytes go into the transmit FIFO; THRE is set only when it is empty.
  line_->StopReadingAt(platform::sim::NowMs(), platform::sim::NowMs() + 10);
  Out(Fcr, 0x07);
  for (int i = 0; i < 17; ++i) Out(Thr, static_cast<uint8_t>('A' + i));
  EXPECT_EQ(In(Lsr) & LsrThrEmpty, 0);
  WaitLsr(LsrThrEmpty | LsrTransmitterEmpty);
  EXPECT_EQ(line_->Sent(), "ABCDEFGHIJKLMNOP") << "a 17th byte for a full FIFO is dropped";
}

TEST_F(UartModelTest, CharacterTimeOut) {
  Start(UartChip::Uart16550A, Pacing::Unpaced, 9600);  // a character: 10 bits, 1041.7 us
  Out(Fcr, 0xC1);
  Out(Ier, IerReceivedData);
  uint64_t t0 = Now();
  line_->SendAtUs(t0, "ab");
  EXPECT_EQ(In(Iir), IirNoInterrupt | 0xC0);
  platform::sim::AdvanceUs(4166);
  EXPECT_EQ(In(Iir), IirNoInterrupt | 0xC0) << "not before four character times";
  platform::sim::AdvanceUs(2);
  EXPECT_EQ(In(Iir), IirCharacterTimeout | 0xC0);
  // Reading one character clears it and restarts the timer.
  EXPECT_EQ(In(Rbr), 'a');
  EXPECT_EQ(In(Iir), IirNoInterrupt | 0xC0);
  uint64_t read = Now();
  // The idle wait ends at the time-out: the door waiting on IIR sees it.
  uint8_t iir = 0;
  for (int i = 0; i < 10000 && (iir = In(Iir)) == (IirNoInterrupt | 0xC0); ++i) {
  }
  EXPECT_EQ(iir, IirCharacterTimeout | 0xC0);
  EXPECT_GE(Now() - read, 4167u);
  EXPECT_LE(Now() - read, 4170u);
  EXPECT_EQ(In(Rbr), 'b');
  EXPECT_EQ(In(Iir), IirNoInterrupt | 0xC0) << "an empty FIFO has no time-out";
}

TEST_F(UartModelTest, LineStatusErrorsClearOnRead) {
  struct Case {
    uint8_t errors;
    uint8_t lsr;
  } cases[] = {
      {LsrParityError, LsrParityError},
      {LsrFramingError, LsrFramingError},
      {LsrBreak, LsrBreak},
      {LsrOverrun | LsrParityError, LsrOverrun | LsrParityError},
  };
  Out(Ier, IerLineStatus);
  for (const Case& c : cases) {
    line_->SendByteAt(platform::sim::NowMs(), {0x55, c.errors});
    EXPECT_EQ(In(Iir), IirLineStatus);
    EXPECT_EQ(In(Lsr), c.lsr | LsrDataReady | LsrThrEmpty | LsrTransmitterEmpty);
    EXPECT_EQ(In(Lsr), LsrDataReady | LsrThrEmpty | LsrTransmitterEmpty) << "cleared by the read";
    EXPECT_EQ(In(Iir), IirNoInterrupt);
    EXPECT_EQ(In(Rbr), 0x55);
  }
  line_->SendBreakAt(platform::sim::NowMs());
  EXPECT_EQ(In(Lsr) & LsrBreak, LsrBreak);
  EXPECT_EQ(In(Rbr), 0x00) << "a break loads a 00h character";
}

TEST_F(UartModelTest, FifoErrorsShowWhenTheirCharacterReachesTheTop) {
  Out(Fcr, 0x07);
  line_->SendAt(platform::sim::NowMs(), "ok");
  line_->SendByteAt(platform::sim::NowMs(), {'!', LsrFramingError});
  uint8_t lsr = In(Lsr);
  EXPECT_EQ(lsr & (LsrFramingError | LsrFifoError), LsrFifoError) << "the bad character is third";
  EXPECT_EQ(In(Rbr), 'o');
  EXPECT_EQ(In(Lsr) & LsrFifoError, LsrFifoError) << "bit 7 stays while an error character waits";
  EXPECT_EQ(In(Rbr), 'k');
  EXPECT_EQ(In(Lsr) & (LsrFramingError | LsrFifoError), LsrFramingError | LsrFifoError);
  EXPECT_EQ(In(Rbr), '!');
  EXPECT_EQ(In(Lsr) & (LsrFramingError | LsrFifoError), LsrFifoError) << "cleared by the read, none left";
  EXPECT_EQ(In(Lsr) & LsrFifoError, 0);
}

TEST_F(UartModelTest, ModemStatusDeltasClearOnRead) {
  Out(Ier, IerModemStatus);
  uint64_t t = platform::sim::NowMs();
  struct Case {
    platform::LineInputs inputs;  // at t + 10 * (index + 1) ms
    uint8_t msr;
  } cases[] = {
      {{true, true, false, false}, MsrCts | MsrDsr | MsrDeltaDcd},
      {{false, true, false, false}, MsrDsr | MsrDeltaCts},
      {{false, false, true, false}, MsrRi | MsrDeltaDsr},
      {{false, false, false, false}, MsrTrailingRi},
      {{false, false, true, true}, MsrRi | MsrDcd | MsrDeltaDcd},  // RI rising: no TERI
  };
  for (size_t i = 0; i < std::size(cases); ++i) line_->SetInputsAt(t + 10 * (i + 1), cases[i].inputs);
  for (const Case& c : cases) {
    platform::sim::AdvanceMs(10);
    EXPECT_EQ(In(Iir), IirModemStatus);
    EXPECT_EQ(In(Msr), c.msr);
    EXPECT_EQ(In(Msr), c.msr & 0xF0);
    EXPECT_EQ(In(Iir), IirNoInterrupt);
  }
}

// Scripted while the clock stands still, a change is there at the next read:
// the model goes back to its line on its news, not only when time moves.
TEST_F(UartModelTest, WhatTheLineGainsNowShowsAtTheNextRead) {
  Out(Ier, IerReceivedData | IerModemStatus);
  EXPECT_EQ(In(Iir), IirNoInterrupt);
  line_->SetInputsAt(platform::sim::NowMs(), {true, true, false, false});  // carrier gone
  EXPECT_EQ(In(Iir), IirModemStatus);
  EXPECT_EQ(In(Msr), MsrCts | MsrDsr | MsrDeltaDcd);
  line_->SendAt(platform::sim::NowMs(), "x");
  EXPECT_EQ(In(Lsr) & LsrDataReady, LsrDataReady);
  EXPECT_EQ(In(Iir), IirReceivedData);
  EXPECT_EQ(In(Rbr), 'x');
}

TEST_F(UartModelTest, LoopbackWiring) {
  Out(Mcr, 0x1A);  // the presence test: LOOP, OUT2, RTS
  EXPECT_EQ(In(Msr) & 0xF0, MsrDcd | MsrCts);
  EXPECT_FALSE(line_->LastControl().dtr) << "the outputs rest inactive in loopback";
  struct Case {
    uint8_t mcr;
    uint8_t msr;  // read after the change
  } cases[] = {
      {McrLoopback, MsrDeltaCts | MsrDeltaDcd},
      {McrLoopback | McrDtr, MsrDsr | MsrDeltaDsr},
      {McrLoopback | McrRts, MsrCts | MsrDeltaCts | MsrDeltaDsr},
      {McrLoopback | McrOut1, MsrRi | MsrDeltaCts},
      {McrLoopback | McrOut2, MsrDcd | MsrTrailingRi | MsrDeltaDcd},
      {McrLoopback | McrOut2, MsrDcd},
  };
  for (const Case& c : cases) {
    Out(Mcr, c.mcr);
    EXPECT_EQ(In(Msr), c.msr) << "MCR " << int(c.mcr);
  }
  // Transmitted bytes come back; the line sees none.
  Out(Ier, IerReceivedData);
  Out(Mcr, McrLoopback | McrOut2);
  Out(Thr, 'L');
  EXPECT_EQ(In(Iir), IirReceivedData);
  EXPECT_EQ(In(Rbr), 'L');
  EXPECT_EQ(line_->Sent(), "");
  // A second byte over an unread one overruns, as the hardware does.
  Out(Thr, '1');
  Out(Thr, '2');
  EXPECT_EQ(In(Lsr) & LsrOverrun, LsrOverrun);
  EXPECT_EQ(In(Rbr), '2');
  // Out of loopback the line's inputs and the outputs come back.
  Out(Mcr, McrDtr | McrRts | McrOut2);
  EXPECT_EQ(In(Msr) & 0xF0, MsrDcd | MsrDsr | MsrCts);
  EXPECT_TRUE(line_->LastControl().dtr);
  EXPECT_TRUE(line_->LastControl().out2);
}

TEST_F(UartModelTest, BreakReachesTheLine) {
  Out(Lcr, 0x43);
  EXPECT_TRUE(line_->LastControl().breakOn);
  Out(Lcr, 0x03);
  EXPECT_FALSE(line_->LastControl().breakOn);
}

TEST_F(UartModelTest, ScratchRegisterExceptOnThe8250B) {
  for (UartChip chip : {UartChip::Uart8250B, UartChip::Uart16450, UartChip::Uart16550, UartChip::Uart16550A}) {
    Start(chip);
    Out(Scr, 0x5A);
    EXPECT_EQ(In(Scr) == 0x5A, chip != UartChip::Uart8250B) << ChipName(chip);
    Out(Fcr, 0x01);  // no FIFO before the 16550: no effect
    EXPECT_EQ((In(Iir) & 0xC0) != 0, chip == UartChip::Uart16550 || chip == UartChip::Uart16550A);
  }
}

// The interrupt line through OUT2 and the 8259.
int Interrupts = 0;
std::vector<uint8_t> HandlerIirs;

class UartInterruptTest : public UartModelTest {
 protected:
  void SetUp() override {
    UartModelTest::SetUp();
    Interrupts = 0;
    HandlerIirs.clear();
    PortOut(0x21, PortIn(0x21) & ~0x10);
  }
};

TEST_F(UartInterruptTest, Out2GatesTheInterruptLine) {
  platform::SetVector(0x0C, [] {
    ++Interrupts;
    PortOut(0x20, 0x20);
  });
  Out(Ier, IerThrEmpty);  // THRE pending
  EXPECT_EQ(Interrupts, 0) << "OUT2 off: the line never reaches the bus";
  EXPECT_EQ(PortIn(0x20) & 0x10, 0);
  Out(Mcr, McrDtr | McrRts | McrOut2);
  EXPECT_EQ(Interrupts, 1) << "setting OUT2 raises the pending cause";
  Out(Mcr, McrDtr | McrRts);
  EXPECT_EQ(In(Iir), IirThrEmpty);
  // The cause is gone; a new one with OUT2 off stays off the bus.
  Out(Ier, 0);
  Out(Ier, IerThrEmpty);
  EXPECT_EQ(Interrupts, 1);
}

// Two causes arrive before the handler's last IIR read ends them: the line
// never falls, and the edge-triggered controller sees nothing new until IER
// is rewritten.
TEST_F(UartInterruptTest, TheIerRewriteGivesTheControllerAFreshEdge) {
  static bool toggle;
  platform::InterruptHandler handler = [] {
    ++Interrupts;
    // Serves one cause only (a handler that leaves the loop early).
    HandlerIirs.push_back(In(Iir));
    if ((HandlerIirs.back() & 0x0F) == IirReceivedData) In(Rbr);
    if ((HandlerIirs.back() & 0x0F) == IirThrEmpty) Out(Ier, IerReceivedData);  // nothing to send
    PortOut(0x20, 0x20);
    if (toggle) {
      uint8_t ier = In(Ier);
      Out(Ier, 0);
      Out(Ier, ier);
    }
  };
  for (bool t : {false, true}) {
    toggle = t;
    Start();
    platform::SetVector(0x0C, handler);
    Interrupts = 0;
    HandlerIirs.clear();
    PortOut(0x21, PortIn(0x21) & ~0x10);
    Out(Mcr, McrDtr | McrRts | McrOut2);
    line_->SendAt(platform::sim::NowMs(), "q");
    In(Lsr);
    Out(Ier, IerReceivedData | IerThrEmpty);  // received data and THRE together
    for (int i = 0; i < 10; ++i) platform::BiosTicks();
    if (!t) {
      EXPECT_EQ(Interrupts, 1) << "the line stayed high: no second edge";
      EXPECT_EQ(In(Iir), IirThrEmpty);
    } else {
      EXPECT_EQ(Interrupts, 2);
      ASSERT_EQ(HandlerIirs.size(), 2u);
      EXPECT_EQ(HandlerIirs[1], IirThrEmpty);
    }
  }
}

TEST_F(UartInterruptTest, ReceivedBytesInterruptThroughTheVector) {
  platform::SetVector(0x0C, [] {
    ++Interrupts;
    for (uint8_t iir; !((iir = In(Iir)) & IirNoInterrupt);)
      if ((iir & 0x06) == IirReceivedData) do
          HandlerIirs.push_back(In(Rbr));
        while (In(Lsr) & LsrDataReady);
    PortOut(0x20, 0x20);
  });
  Out(Mcr, McrDtr | McrRts | McrOut2);
  Out(Fcr, 0x81);
  Out(Ier, IerReceivedData);
  uint64_t t = platform::sim::NowMs() + 5;
  line_->SendAt(t, "hello, w");
  line_->SendAt(t + 10, "orld");
  platform::DelayMs(50);  // interrupts run during the delay
  EXPECT_EQ(std::string(HandlerIirs.begin(), HandlerIirs.end()), "hello, world");
  EXPECT_EQ(Interrupts, 2) << "eight by the trigger, four by the time-out";
}

TEST_F(UartModelTest, AFarEndThatStopsReadingHoldsThr) {
  uint64_t t = platform::sim::NowMs();
  line_->StopReadingAt(t, t + 500);
  Out(Thr, 'a');
  EXPECT_EQ(In(Lsr) & LsrThrEmpty, 0);
  uint64_t idles = platform::sim::IdleWaits();
  // Waiting on THRE without a limit neither spins nor loses the byte.
  WaitLsr(LsrThrEmpty);
  EXPECT_GE(platform::sim::NowMs(), t + 500);
  EXPECT_LE(platform::sim::NowMs(), t + 501);
  EXPECT_GT(platform::sim::IdleWaits(), idles);
  Out(Thr, 'b');
  EXPECT_EQ(line_->Sent(), "ab");
}

TEST_F(UartModelTest, PacedCharactersTakeTheirFrameTime) {
  struct Case {
    uint32_t baud;
    uint8_t lcr;
    double charUs;
  } cases[] = {{9600, 0x03, 1041.67}, {115200, 0x03, 86.81}, {2400, 0x1F, 12.0 / 2400 * 1e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Start(UartChip::Uart16550A, Pacing::Paced, c.baud);
    Out(Lcr, c.lcr);
    Out(Fcr, 0x07);
    uint64_t t0 = Now();
    for (int i = 0; i < 16; ++i) Out(Thr, static_cast<uint8_t>('0' + i));
    WaitLsr(LsrTransmitterEmpty);
    const auto& sent = line_->SentBytes();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[0].atUs, t0);
    for (size_t i = 1; i < sent.size(); ++i)
      EXPECT_NEAR(static_cast<double>(sent[i].atUs - t0), c.charUs * i, 1.0) << i;
    EXPECT_NEAR(static_cast<double>(Now() - t0), c.charUs * 16, 2.0) << "TEMT at the end of the last frame";

    // Received: all scripted at once, they arrive a frame apart, with the
    // FIFO and with RBR alone (which is full until read: once the next
    // character came as soon as it was read, however fast the rate).
    for (uint8_t fcr : {0x07, 0x00}) {
      SCOPED_TRACE(fcr == 0 ? "FIFO off" : "FIFO on");
      Out(Fcr, fcr);
      line_->SendAtUs(Now(), "abcd");
      uint64_t r0 = Now();
      std::vector<uint64_t> at;
      for (int i = 0; i < 4; ++i) {
        WaitLsr(LsrDataReady);
        at.push_back(Now() - r0);
        In(Rbr);
      }
      for (size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(static_cast<double>(at[i]), c.charUs * i, 2.0) << i;
      platform::sim::RunForUs(static_cast<uint64_t>(c.charUs * 8));
    }
  }
}

// A paced line that stops pacing (its caller has gone): the model asks at
// every frame, so what is left in the FIFO leaves at once.
TEST_F(UartModelTest, ALineThatStopsPacingLetsTheRestGoAtOnce) {
  struct SwitchedLine : ScriptedLine {
    SwitchedLine() : ScriptedLine(Pacing::Paced) {}
    bool Paced() const override { return paced; }
    bool paced = true;
  };
  platform::RemoveUarts();
  line_.reset();
  SwitchedLine line;
  platform::sim::SimOptions options;
  platform::UartWiring wiring;
  wiring.baud = 9600;
  wiring.line = &line;
  options.uarts.push_back(wiring);
  platform::sim::StartSimMachine(options);
  Out(Fcr, 0x07);
  uint64_t t0 = Now();
  for (int i = 0; i < 16; ++i) Out(Thr, static_cast<uint8_t>('a' + i));
  while (line.SentBytes().size() < 3) In(Lsr);
  EXPECT_GE(Now() - t0, 2 * 1041u) << "paced at first";
  line.paced = false;
  uint64_t t1 = Now();
  WaitLsr(LsrTransmitterEmpty);
  EXPECT_EQ(line.Sent(), "abcdefghijklmnop");
  EXPECT_LE(Now() - t1, 1042u) << "at most the frame under way";
  platform::RemoveUarts();
}

// A machine that may be late to serve its UARTs (the host) declares how
// late; the simulated machine, like a PC, declares nothing. The driver below
// serves the UART late once, as a host woken late does, and otherwise at
// once: what that cost the line is the time its last frame ends past the
// frames' own time.
constexpr double Frame115200Us = 86.805;  // ten bits at 115200 baud, to the model's nanosecond

class LateServiceTest : public UartModelTest {
 protected:
  void Start(uint64_t allowanceUs) { UartModelTest::Start(UartChip::Uart16550A, Pacing::Paced, 115200, allowanceUs); }

  // Sends count characters, filling THR or the FIFO (depth) whenever THRE
  // shows; the service after THR first empties comes lateUs late.
  double TransmitLostUs(unsigned depth, uint64_t lateUs, unsigned count) {
    if (depth > 1) Out(Fcr, 0x07);
    const uint64_t t0 = Now();
    unsigned sent = 0;
    auto fill = [&](unsigned n) {
      for (unsigned i = 0; i < n && sent < count; ++i, ++sent) Out(Thr, static_cast<uint8_t>('a' + sent % 26));
    };
    fill(depth + 1);  // the shift register's and THR's (or the FIFO's)
    // THR empties as the last of them enters the shift register.
    platform::sim::AdvanceUs(static_cast<uint64_t>(depth * Frame115200Us) + lateUs);
    while (sent < count) {
      WaitLsr(LsrThrEmpty);
      fill(depth);
    }
    WaitLsr(LsrTransmitterEmpty);
    EXPECT_EQ(line_->SentBytes().size(), count);
    return static_cast<double>(Now() - t0) - count * Frame115200Us;
  }

  // The caller sends count characters at once; the driver reads each as DR
  // shows, RBR alone, the first read coming lateUs late. The line's time
  // lost is the last one's arrival past the frames' own time.
  double ReceiveLostUs(uint64_t lateUs, unsigned count) {
    const uint64_t t0 = Now();
    line_->SendAtUs(t0, std::string(count, 'r'));
    uint64_t last = 0;
    for (unsigned i = 0; i < count; ++i) {
      WaitLsr(LsrDataReady);
      last = Now();
      if (i == 0) platform::sim::AdvanceUs(lateUs);
      In(Rbr);
    }
    return static_cast<double>(last - t0) - (count - 1) * Frame115200Us;
  }
};

TEST_F(LateServiceTest, ALateServiceWithinTheAllowanceLosesNoLineTime) {
  struct Case {
    uint64_t allowanceUs;
    uint64_t lateUs;  // after THR emptied, or after the character came
    bool lost;        // the time past the frame under way is lost
  } cases[] = {
      {0, 50, false},         // within the frame under way: nothing to lose
      {0, 1000, true},        // no allowance (a PC): the line stood idle
      {0, 20000, true},
      {10000, 50, false},
      {10000, 1000, false},   // the host woken late: the line keeps its time
      {10000, 10050, false},  // 9.96 ms after the frame under way ended
      {10000, 10150, true},   // 10.06 ms after: beyond it, lost as on a PC
      {10000, 20000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "allowance " << c.allowanceUs << " us, late " << c.lateUs << " us");
    const double lostUs = c.lost ? static_cast<double>(c.lateUs) - Frame115200Us : 0;
    for (unsigned depth : {1u, 16u}) {
      SCOPED_TRACE(depth == 1 ? "THR alone" : "FIFO on");
      Start(c.allowanceUs);
      EXPECT_NEAR(TransmitLostUs(depth, c.lateUs, 400), lostUs, 2.0);
    }
    Start(c.allowanceUs);
    EXPECT_NEAR(ReceiveLostUs(c.lateUs, 400), lostUs, 2.0) << "received, RBR alone";
  }
}

// Served late again and again, each time within the allowance: the line
// keeps its rate to the end and never runs ahead of it. Each character goes
// to the line, and is read from it, no sooner than the frames before it at
// the rate allow, counted from the first.
TEST_F(LateServiceTest, ServedLateOverAndOverTheLineKeepsItsRateAndNeverExceedsIt) {
  constexpr uint64_t AllowanceUs = 10000;
  constexpr unsigned Count = 3000;
  uint32_t seed = 12345;
  // Up to the allowance less two frames: the frame under way, and the one
  // that follows it (the THR character, which goes however late).
  auto late = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint64_t>((seed >> 8) % (AllowanceUs - 2 * static_cast<uint64_t>(Frame115200Us)));
  };
  Start(AllowanceUs);
  const uint64_t t0 = Now();
  for (unsigned i = 0; i < Count; ++i) {
    if (!(In(Lsr) & LsrThrEmpty)) {
      WaitLsr(LsrThrEmpty);
      platform::sim::AdvanceUs(late());
    }
    Out(Thr, static_cast<uint8_t>('a' + i % 26));
  }
  WaitLsr(LsrTransmitterEmpty);
  EXPECT_NEAR(static_cast<double>(Now() - t0), Count * Frame115200Us, 2.0) << "no line time lost";
  const auto& sent = line_->SentBytes();
  ASSERT_EQ(sent.size(), Count);
  for (unsigned k = 1; k < Count; ++k)
    ASSERT_GE(static_cast<double>(sent[k].atUs - sent[0].atUs), k * Frame115200Us - 1.0) << "character " << k;

  Start(AllowanceUs);
  const uint64_t r0 = Now();
  line_->SendAtUs(r0, std::string(Count, 'r'));
  std::vector<uint64_t> arrived;
  for (unsigned i = 0; i < Count; ++i) {
    bool waited = !(In(Lsr) & LsrDataReady);
    if (waited) WaitLsr(LsrDataReady);
    arrived.push_back(Now());
    // The last ones on time, so that the last arrival is seen as it comes.
    if (waited && i + 200 < Count) platform::sim::AdvanceUs(late());
    In(Rbr);
  }
  EXPECT_NEAR(static_cast<double>(arrived.back() - r0), (Count - 1) * Frame115200Us, 2.0) << "no line time lost";
  for (unsigned k = 1; k < Count; ++k)
    ASSERT_GE(static_cast<double>(arrived[k] - arrived[0]), k * Frame115200Us - 1.0) << "character " << k;
}

// What a program's end leaves in the transmitter is still on its way, until
// the last frame is over; a character the line refuses is not.
TEST_F(UartModelTest, SendingUntilTheLastFrameIsOver) {
  Start(UartChip::Uart16550A, Pacing::Paced, 9600);
  Out(Fcr, 0x07);
  EXPECT_FALSE(platform::UartsSending());
  for (int i = 0; i < 4; ++i) Out(Thr, static_cast<uint8_t>('w' + i));
  EXPECT_TRUE(platform::UartsSending());
  WaitLsr(LsrThrEmpty);
  EXPECT_TRUE(platform::UartsSending()) << "the last frame is still under way";
  WaitLsr(LsrTransmitterEmpty);
  EXPECT_FALSE(platform::UartsSending());
  EXPECT_EQ(line_->Sent(), "wxyz");
  line_->StopReadingAt(platform::sim::NowMs());
  Out(Thr, 'q');
  In(Lsr);
  EXPECT_FALSE(platform::UartsSending()) << "held by a line that takes nothing";
}

TEST_F(UartModelTest, ALineGoneLeavesNoFarEnd) {
  Out(Thr, 'a');
  line_.reset();
  Out(Thr, 'b');
  EXPECT_EQ(In(Lsr) & LsrThrEmpty, LsrThrEmpty) << "the byte goes out onto an empty wire";
}

}  // namespace
