// The processor's interrupt flag and delivery, and the 8259 pair, driven
// through the IRQ lines, the controllers' ports and platform calls.

#include "platform/pc/cpu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::PortIn;
using platform::PortOut;
using platform::SetIrqLine;

// What the handlers did, in order. Handlers are plain function pointers, so their lambdas cannot
// capture and must record through globals.
std::vector<std::string> Log;
// The interrupt flag as the latest Note found it. It starts true, so a check for false passes only
// when a handler has really run with the flag cleared.
bool FlagSeenInHandler = true;

void Note(const char* what) {
  Log.push_back(what);
  FlagSeenInHandler = platform::InterruptsEnabled();
}

// Sends the non-specific EOI (20h). A request that came through the second controller is in
// service on both, so both must be told; one from the first needs only port 20h.
void Eoi(bool second) {
  if (second) PortOut(0xA0, 0x20);
  PortOut(0x20, 0x20);
}

// Clears the line's mask bit and leaves the others alone. IRQ 10 is bit 2 of port A1h; lines from
// 8 up also need bit 2 of port 21h clear, because the second controller reaches the processor
// through IR2.
void Unmask(uint8_t irq) {
  uint16_t port = irq >= 8 ? 0xA1 : 0x21;
  PortOut(port, static_cast<uint8_t>(PortIn(port) & ~(1u << (irq & 7))));
  if (irq >= 8) PortOut(0x21, static_cast<uint8_t>(PortIn(0x21) & ~0x04));
}

class CpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::StartSimMachine({});
    Log.clear();
    FlagSeenInHandler = true;
  }
  // Many tests leave a line high. Requests come from rising edges, so all 16 lines are dropped
  // here to let the next test raise its own.
  void TearDown() override {
    for (uint8_t irq = 0; irq < 16; ++irq) SetIrqLine(irq, false);
  }
  // A platform call that changes nothing.
  static void Call() { PortIn(0x80); }
};

TEST_F(CpuTest, PowerOnIsTheStateTheBiosLeaves) {
  EXPECT_TRUE(platform::InterruptsEnabled());
  EXPECT_EQ(platform::GetVector(0x0C), nullptr);
  // B8h has bits 3 and 4 set: IRQ 3 and 4 start masked, which is why the tests below unmask them
  // first.
  EXPECT_EQ(PortIn(0x21), 0xB8);  // timer, keyboard, cascade and floppy unmasked
  EXPECT_EQ(PortIn(0xA1), 0xFF);
  EXPECT_EQ(PortIn(0x20), 0x00);
  // The base plus the input number gives the vector: IRQ 4 arrives at 0Ch, and IRQ 10, input 2 of
  // the second controller, at 72h.
  EXPECT_EQ(platform::PicRegisters(false).vectorBase, 0x08);
  EXPECT_EQ(platform::PicRegisters(true).vectorBase, 0x70);
}

TEST_F(CpuTest, DisableAnswersThePreviousStateAndRestorePutsItBack) {
  EXPECT_TRUE(platform::DisableInterrupts());
  EXPECT_FALSE(platform::InterruptsEnabled());
  // An inner critical section: it finds the flag already cleared, so its restore must leave the
  // outer section closed.
  platform::InterruptState inner = platform::DisableInterrupts();
  EXPECT_FALSE(inner);
  platform::RestoreInterrupts(inner);
  EXPECT_FALSE(platform::InterruptsEnabled()) << "restoring a cleared state must not set the flag";
  platform::RestoreInterrupts(true);
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST_F(CpuTest, VectorsAreSavedAndPutBack) {
  platform::InterruptHandler handler = [] { Note("h"); };
  platform::SetVector(0x0B, handler);
  platform::InterruptHandler saved = platform::GetVector(0x0B);
  EXPECT_EQ(saved, handler);
  // Overwritten first, so that the check after the next line shows the saved handler really went
  // back in.
  platform::SetVector(0x0B, nullptr);
  platform::SetVector(0x0B, saved);
  EXPECT_EQ(platform::GetVector(0x0B), handler);
  platform::CpuReset();
  EXPECT_EQ(platform::GetVector(0x0B), nullptr);
}

TEST_F(CpuTest, DeliveryWaitsForTheFlagAndRunsWithItCleared) {
  platform::SetVector(0x0C, [] {
    Note("com1");
    Eoi(false);
  });
  Unmask(4);
  platform::InterruptState state = platform::DisableInterrupts();
  SetIrqLine(4, true);
  Call();
  EXPECT_TRUE(Log.empty()) << "delivered with the flag cleared";
  // Port 20h reads the request register (IRR) here, and 10h is bit 4, IRQ 4.
  EXPECT_EQ(PortIn(0x20), 0x10) << "the request waits in IRR";
  platform::RestoreInterrupts(state);
  EXPECT_TRUE(Log.empty()) << "restoring is not a platform call";
  Call();
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_FALSE(FlagSeenInHandler);
  EXPECT_TRUE(platform::InterruptsEnabled()) << "IRET sets the flag again";
}

// Each platform call delivers what is pending.
TEST_F(CpuTest, EveryPlatformCallDelivers) {
  platform::SetVector(0x0B, [] {
    Note("com2");
    Eoi(false);
    // The line falls inside the handler so that the next case's SetIrqLine is a rising edge again;
    // a line still high would request nothing.
    SetIrqLine(3, false);
  });
  Unmask(3);
  struct Case {
    const char* name;
    void (*call)();
  } cases[] = {
      {"port in", [] { PortIn(0x80); }},
      {"port out", [] { PortOut(0x80, 0); }},
      {"ticks", [] { platform::BiosTicks(); }},
      {"delay", [] { platform::DelayMs(1); }},
      {"key test", [] { platform::KeyWaiting(); }},
      {"service", [] { platform::ServiceDevices(); }},
  };
  for (const Case& c : cases) {
    Log.clear();
    SetIrqLine(3, true);
    c.call();
    EXPECT_EQ(Log.size(), 1u) << c.name;
  }
}

TEST_F(CpuTest, HandlersNeverNest) {
  platform::SetVector(0x0C, [] {
    Note("com1 in");
    SetIrqLine(3, true);  // a higher-priority request while this one runs
    PortIn(0x80);
    platform::EnableInterrupts();  // even a handler that sets the flag is not interrupted
    // The flag is set at this point, so only the Servicing state keeps IRQ 3 from being delivered
    // inside this handler.
    PortIn(0x80);
    Note("com1 out");
    Eoi(false);
  });
  platform::SetVector(0x0B, [] {
    Note("com2");
    Eoi(false);
  });
  Unmask(3);
  Unmask(4);
  SetIrqLine(4, true);
  // A call delivers at most one interrupt: the first runs the COM1 handler, and the second takes
  // the IRQ 3 request that waited behind it.
  Call();
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"com1 in", "com1 out", "com2"}));
}

TEST_F(CpuTest, FixedPriorityOrdersWaitingRequests) {
  platform::SetVector(0x0B, [] { Note("irq3"); Eoi(false); });
  platform::SetVector(0x0C, [] { Note("irq4"); Eoi(false); });
  platform::SetVector(0x0F, [] { Note("irq7"); Eoi(false); });
  platform::SetVector(0x72, [] { Note("irq10"); Eoi(true); });
  for (uint8_t irq : {3, 4, 7, 10}) Unmask(irq);
  platform::InterruptState state = platform::DisableInterrupts();
  // Raised out of priority order with the flag cleared, so that all four wait together and the
  // controllers, not the order of arrival, decide who is first.
  for (uint8_t irq : {7, 4, 10, 3}) SetIrqLine(irq, true);
  platform::RestoreInterrupts(state);
  // Four requests and six calls: the two spare ones show that nothing is delivered twice.
  for (int i = 0; i < 6; ++i) Call();
  // The second controller sits on IR2, above IRQ 3.
  EXPECT_EQ(Log, (std::vector<std::string>{"irq10", "irq3", "irq4", "irq7"}));
}

TEST_F(CpuTest, InServiceBlocksEqualAndLowerUntilEoi) {
  platform::SetVector(0x0C, [] { Note("irq4"); });  // no EOI
  platform::SetVector(0x0B, [] { Note("irq3"); });
  platform::SetVector(0x0D, [] { Note("irq5"); });
  for (uint8_t irq : {3, 4, 5}) Unmask(irq);
  SetIrqLine(4, true);
  Call();
  EXPECT_EQ(platform::PicRegisters(false).isr, 0x10);
  SetIrqLine(4, false);
  // The line has to fall first, since one held high makes no new request.
  SetIrqLine(4, true);  // a second edge: requested, not served
  SetIrqLine(5, true);
  Call();
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq4"}));
  SetIrqLine(3, true);  // higher: served over IRQ 4 in service
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq4", "irq3"}));
  // One non-specific EOI ends the highest level in service (IRQ 3), then IRQ 4.
  PortOut(0x20, 0x20);
  EXPECT_EQ(platform::PicRegisters(false).isr, 0x10);
  // The IRQ 3 handler sent no EOI either, so the first EOI took its bit (08h) and left 10h; this
  // one ends IRQ 4 and lets its second request through.
  PortOut(0x20, 0x20);
  Call();
  // Still only IRQ 4 is added to the log: its handler again sends no EOI, so the waiting IRQ 5
  // stays blocked below it.
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq4", "irq3", "irq4"}));
}

TEST_F(CpuTest, EdgeTriggeredRequests) {
  platform::SetVector(0x0C, [] { Note("irq4"); Eoi(false); });
  Unmask(4);
  SetIrqLine(4, true);
  Call();
  Call();
  EXPECT_EQ(Log.size(), 1u) << "a line held high asks once";
  SetIrqLine(4, false);
  SetIrqLine(4, true);
  Call();
  EXPECT_EQ(Log.size(), 2u) << "a fresh edge asks again";

  // A line that falls before the acknowledge withdraws its request.
  platform::InterruptState state = platform::DisableInterrupts();
  // The flag is cleared, so nothing can acknowledge the request between the rise and the fall.
  SetIrqLine(4, false);
  SetIrqLine(4, true);
  SetIrqLine(4, false);
  EXPECT_EQ(PortIn(0x20) & 0x10, 0);
  platform::RestoreInterrupts(state);
  Call();
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(CpuTest, MaskedRequestsWaitAndMaskingWithdrawsInt) {
  platform::SetVector(0x0C, [] { Note("irq4"); Eoi(false); });
  SetIrqLine(4, true);  // masked at power-on
  Call();
  EXPECT_TRUE(Log.empty());
  EXPECT_FALSE(platform::PicInterruptPending());
  EXPECT_EQ(PortIn(0x20), 0x10) << "a masked request is still latched";
  Unmask(4);
  Call();
  EXPECT_EQ(Log.size(), 1u);
}

TEST_F(CpuTest, SlaveRequestsCascadeThroughIrq2) {
  // Static because the handler below cannot capture; it copies both controllers' registers while
  // its interrupt is in service.
  static platform::PicState first, second;
  platform::SetVector(0x73, [] {
    Note("irq11");
    first = platform::PicRegisters(false);
    second = platform::PicRegisters(true);
  });
  platform::SetVector(0x0B, [] { Note("irq3"); Eoi(false); });
  PortOut(0xA1, 0xF7);  // IRQ 11 unmasked on the second
  // The masks are written directly because Unmask(11) would open the cascade input as well, and
  // this test needs it closed at first.
  PortOut(0x21, 0xBC);  // IRQ 2 masked on the first
  Unmask(3);
  PortOut(0x21, PortIn(0x21) | 0x04);
  SetIrqLine(11, true);
  Call();
  EXPECT_TRUE(Log.empty()) << "the cascade input is masked";
  PortOut(0x21, PortIn(0x21) & ~0x04);
  Call();
  ASSERT_EQ(Log, (std::vector<std::string>{"irq11"}));
  // 04h is IR2, the cascade, on the first controller; 08h is input 3 of the second, IRQ 8 + 3 =
  // 11. Both stay set because the handler sends no EOI.
  EXPECT_EQ(first.isr, 0x04);
  EXPECT_EQ(second.isr, 0x08);

  // An EOI to the second alone leaves IR2 in service on the first, which
  // holds off IRQ 3.
  PortOut(0xA0, 0x20);
  SetIrqLine(3, true);
  Call();
  EXPECT_EQ(Log.size(), 1u);
  PortOut(0x20, 0x20);
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq11", "irq3"}));
}

TEST_F(CpuTest, InitialisationAndRegisterReads) {
  // ICW1 to ICW4 as a PC sets it up, with the first at another base.
  PortOut(0x20, 0x11);
  // ICW2, the vector base: with 50h, IRQ 4 arrives at 54h instead of 0Ch.
  PortOut(0x21, 0x50);
  PortOut(0x21, 0x04);
  PortOut(0x21, 0x01);
  EXPECT_EQ(PortIn(0x21), 0x00) << "ICW1 clears the mask";
  platform::SetVector(0x54, [] { Note("irq4 at 54h"); });
  platform::InterruptState state = platform::DisableInterrupts();
  SetIrqLine(4, true);
  EXPECT_EQ(PortIn(0x20), 0x10) << "IRR is read after ICW1";
  platform::RestoreInterrupts(state);
  // Reading ISR after a handler that sent no EOI.
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq4 at 54h"}));
  // 0Bh makes port 20h read the in-service register, and 0Ah below turns it back to the request
  // register.
  PortOut(0x20, 0x0B);
  EXPECT_EQ(PortIn(0x20), 0x10);
  EXPECT_EQ(PortIn(0x20), 0x10) << "the choice stays";
  PortOut(0x20, 0x0A);
  // The line is still high, but the acknowledge consumed its request, so IRR is empty.
  EXPECT_EQ(PortIn(0x20), 0x00);
  // 60h is the specific EOI command and the low three bits name the level, here 4.
  PortOut(0x20, 0x64);  // specific EOI of IR4
  PortOut(0x20, 0x0B);
  EXPECT_EQ(PortIn(0x20), 0x00);
}

TEST_F(CpuTest, ARequestBelowTheLevelInServiceLeavesIntLow) {
  platform::SetVector(0x0C, [] { Note("irq4"); });  // no EOI: IRQ 4 stays in service
  // 0Fh is the vector of IRQ 7, where a spurious acknowledge would arrive.
  platform::SetVector(0x0F, [] { Note("spurious"); });
  Unmask(4);
  Unmask(5);
  Unmask(3);
  SetIrqLine(4, true);
  Call();
  SetIrqLine(5, true);
  EXPECT_FALSE(platform::PicInterruptPending());
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq4"})) << "no acknowledge, spurious or not";
  // IRQ 3 ranks above the level in service, so this request does raise INT.
  SetIrqLine(3, true);
  EXPECT_TRUE(platform::PicInterruptPending());
}

TEST_F(CpuTest, AutomaticEoiLeavesTheNextRequestAsking) {
  // ICW4 with AEOI: an acknowledge puts nothing in service.
  PortOut(0x20, 0x11);
  PortOut(0x21, 0x08);
  PortOut(0x21, 0x04);
  // 01h selects 8086 mode and 02h adds automatic EOI. ICW1 has also cleared the mask, so IRQ 3 and
  // 4 need no unmasking.
  PortOut(0x21, 0x03);
  platform::SetVector(0x0B, [] { Note("irq3"); });
  platform::SetVector(0x0C, [] { Note("irq4"); });
  platform::InterruptState state = platform::DisableInterrupts();
  SetIrqLine(4, true);
  SetIrqLine(3, true);
  platform::RestoreInterrupts(state);
  Call();
  EXPECT_TRUE(platform::PicInterruptPending()) << "IRQ 4 still asks after IRQ 3 is taken";
  Call();
  EXPECT_EQ(Log, (std::vector<std::string>{"irq3", "irq4"}));
  // Neither handler sent an EOI, yet no level is left in service.
  EXPECT_EQ(platform::PicRegisters(false).isr, 0);
}

TEST_F(CpuTest, AcknowledgeWithNothingRequestedIsTheSpuriousIrq7) {
  // Base 08h plus input 7 gives 0Fh. No in-service bit is set for it, so no EOI is owed.
  EXPECT_EQ(platform::PicAcknowledge(), 0x0F);
  EXPECT_EQ(platform::PicRegisters(false).isr, 0);
}

}  // namespace
