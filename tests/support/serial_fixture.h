#pragma once
// The serial layer on a fresh simulated machine, for its device tests: UART
// models wired at chosen addresses to a far end the test drives, the start
// order of the serial layer, and a way to let the machine run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/heap.h"
#include "platform/pc/bios.h"
#include "platform/pc/cpu.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_line.h"
#include "platform/pc/uart_model.h"
#include "platform/waiting.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/sim_machine.h"
#include "serial/port_core.h"
#include "serial/tick_timer.h"
#include "serial/uart.h"
#include "serial/uart_interrupts.h"

// The far end of one UART: what it sends waits in `incoming`, what it takes
// goes to `sent`; its modem lines are `inputs`.
class FarEnd : public platform::UartLine {
 public:
  std::deque<platform::LineByte> incoming;
  std::string sent;
  platform::LineInputs inputs{true, true, false, true};  // CTS, DSR, no ring, carrier
  platform::LineControl control;
  platform::LineFormat format;
  bool reading = true;  // false: the far end takes nothing (THR stays full)
  int breaksSeen = 0;

  void Send(const std::string& bytes, uint8_t errors = 0) {
    for (unsigned char c : bytes) incoming.push_back({c, errors});
    platform::ReportLineNews();
  }

  bool Receive(platform::LineByte& byte) override {
    if (incoming.empty()) return false;
    byte = incoming.front();
    incoming.pop_front();
    return true;
  }
  bool Transmit(uint8_t byte) override {
    if (!reading) return false;
    sent += static_cast<char>(byte);
    return true;
  }
  platform::LineInputs Inputs() override { return inputs; }
  void Control(const platform::LineControl& c) override {
    if (c.breakOn && !control.breakOn) ++breaksSeen;
    control = c;
  }
  void Format(const platform::LineFormat& f) override { format = f; }
  bool Paced() const override { return false; }
};

class SerialFixture : public ::testing::Test {
 protected:
  FarEnd line;

  void SetUp() override {
    platform::sim::StartSimMachine({});
    platform::RemoveUarts();
    platform::CpuReset();
    platform::ConfigureBios(platform::BiosModel::At);
    platform::HeapReset(200000);
    std::copy(std::begin(DefaultPortAddresses), std::end(DefaultPortAddresses), PortAddressTable);
    Com34AddressMode = 2;
    AsyncStatus = StatusOk;
    PortCoreStartup();
    UartStartup();
    TimerStartup();
    heapFree = platform::HeapFreeBytes();
  }

  void TearDown() override {
    for (int entry = 1; entry <= PortListSize; ++entry)
      if (PortList[entry] != nullptr) ClosePort(PortList[entry]);
    platform::RemoveUarts();
  }

  void Install(uint16_t base = 0x3F8, uint8_t irq = 4, platform::UartChip chip = platform::UartChip::Uart16550A,
               platform::UartLine* far = nullptr, uint32_t baud = 38400) {
    platform::UartWiring wiring;
    wiring.base = base;
    wiring.irq = irq;
    wiring.chip = chip;
    wiring.baud = baud;
    wiring.line = far != nullptr ? far : &line;
    platform::InstallUart(wiring);
  }

  // Lets the machine run as a waiting door does, 100 us at a time with a
  // port access in each step: the models take what the far end has, and
  // interrupts are delivered.
  static void Step() {
    platform::sim::RunForUs(100);
    platform::PortIn(0x80);
  }
  static void RunFor(uint64_t ms) {
    for (uint64_t steps = ms * 10; steps > 0; --steps) Step();
  }
  // Runs until the condition holds, at most limitMs of virtual time.
  template <typename Condition>
  static bool RunUntil(Condition done, uint64_t limitMs = 2000) {
    for (uint64_t stepsLeft = limitMs * 10; !done(); --stepsLeft) {
      if (stepsLeft == 0) return false;
      Step();
    }
    return true;
  }

  static uint8_t Reg(const ComPort* port, uint16_t reg) {
    return platform::PortIn(static_cast<uint16_t>(port->baseAddress + reg));
  }

  size_t heapFree = 0;
};
