#include "platform/host/lines/host_lines.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host/lines/serial_device.h"

namespace platform::host {

namespace {

// The descriptors a setting's line reads and writes before it is opened.
bool Claims(const LineSetting& s, int fd) {
  if (s.kind == LineKind::Stdio) return fd == STDIN_FILENO || fd == STDOUT_FILENO;
  if (s.kind == LineKind::Fd || s.kind == LineKind::ListenFd) return s.fd == fd;
  return false;
}

std::string Owner(int com) { return "COM" + std::to_string(com); }

// The UART's address as the setting has it.
uint16_t BaseOf(int com, const LineSetting& s) {
  return s.base ? *s.base : StandardUartWiring(static_cast<unsigned>(com)).base;
}

// The board's device among the eight ports from base, if any.
const char* BoardDeviceAt(uint16_t base) {
  struct Device {
    uint16_t first, last;
    const char* name;
  };
  static const Device Devices[] = {{0x20, 0x21, "the first interrupt controller (20h, 21h)"},
                                   {0xA0, 0xA1, "the second interrupt controller (A0h, A1h)"},
                                   {0x3DA, 0x3DA, "the display's status port (3DAh)"}};
  for (const Device& d : Devices)
    if (base <= d.last && d.first < base + 8) return d.name;
  return nullptr;
}

std::string Hex(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%Xh", value);
  return text;
}

}  // namespace

std::unique_ptr<Channel> HostLines::OpenChannel(int com, const LineSetting& s, const StartWait& wait,
                                                std::string& failure) {
  // Two ports on one descriptor would take each other's bytes.
  for (int other = 1; other < com; ++other) {
    const Port& p = ports_[static_cast<size_t>(other - 1)];
    if (!p.line) continue;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, s.fd}) {
      if (fd >= 0 && Claims(s, fd) && Claims(p.setting, fd)) {
        failure = "descriptor " + std::to_string(fd) + " is already the line of " + Owner(other);
        return nullptr;
      }
    }
  }
  switch (s.kind) {
    case LineKind::Tcp: return ConnectTcp(s.host, s.port, failure);
    case LineKind::Listen: return ListenForCaller(s.host, s.port, wait, failure);
    case LineKind::ListenFd: return AcceptOnInherited(s.fd, wait, failure);
    case LineKind::Fd: return InheritedDescriptor(s.fd, failure);
    case LineKind::Stdio: return StandardInputOutput(failure);
    case LineKind::Pty: return NewPty(s.path, wait, failure);
    case LineKind::Serial: return OpenSerialDevice(s.path, s.baud, SystemSerialDeviceIo(), failure);
  }
  failure = "unknown line";
  return nullptr;
}

bool HostLines::Open(const std::function<std::string(const char*)>& environment, const StartWait& wait,
                     LineFailure& failure) {
  // Every value is read before any line is opened: a mistake in COM2 is not
  // found only after a caller has connected to COM1.
  std::array<std::string, ComPortCount> values;
  for (int com = 1; com <= ComPortCount; ++com) {
    std::string name = LineSettingName(com);
    std::string& value = values[static_cast<size_t>(com - 1)];
    value = environment(name.c_str());
    if (value.empty()) continue;  // no card in this slot
    std::string forms;
    if (!ParseLineSetting(value, ports_[static_cast<size_t>(com - 1)].setting, forms)) {
      failure = {name, value, true, forms};
      return false;
    }
  }
  // Two UARTs at one address: the later would silently take the place of
  // the earlier, whose line then leads nowhere. Nor may a UART take the
  // ports of the board's own devices.
  for (int com = 1; com <= ComPortCount; ++com) {
    if (values[static_cast<size_t>(com - 1)].empty()) continue;
    const uint16_t base = BaseOf(com, ports_[static_cast<size_t>(com - 1)].setting);
    if (const char* device = BoardDeviceAt(base)) {
      failure = {LineSettingName(com), values[static_cast<size_t>(com - 1)], false,
                 Owner(com) + "'s UART at " + Hex(base) + " would take the ports of " + device};
      return false;
    }
    for (int other = 1; other < com; ++other) {
      if (values[static_cast<size_t>(other - 1)].empty()) continue;
      const uint16_t otherBase = BaseOf(other, ports_[static_cast<size_t>(other - 1)].setting);
      if (LineBasesApart(base, otherBase)) continue;
      failure = {LineSettingName(com), values[static_cast<size_t>(com - 1)], false,
                 Owner(com) + "'s UART at " + Hex(base) + " would take the ports of " + Owner(other) + "'s at " +
                     Hex(otherBase) + "; give one of them another base="};
      return false;
    }
  }
  for (int com = 1; com <= ComPortCount; ++com) {
    const std::string& value = values[static_cast<size_t>(com - 1)];
    if (value.empty()) continue;
    Port& port = ports_[static_cast<size_t>(com - 1)];
    StartWait portWait = wait;
    portWait.say = [&wait, com](const std::string& what) { wait.say(Owner(com) + ": " + what); };
    std::string reason;
    std::unique_ptr<Channel> channel = OpenChannel(com, port.setting, portWait, reason);
    if (!channel) {
      failure = {LineSettingName(com), value, false, reason};
      return false;
    }
    // The door is the telnet server on a line it owns, and under inetd or a
    // socket unit (stdio); a BBS that hands its socket over negotiated already.
    LineTelnet telnet = !port.setting.telnet                  ? LineTelnet::Off
                        : port.setting.kind == LineKind::Fd ? LineTelnet::Inherited
                                                              : LineTelnet::Offer;
    port.line = std::make_unique<HostLine>(std::move(channel), telnet,
                                           port.setting.paced ? LinePacing::Paced : LinePacing::Unpaced,
                                           port.setting.charset, port.setting.del);
    // Before the logo: the caller's terminal is asked what it shows.
    if (port.setting.charset == LineCharset::Auto) portWait.say(port.line->SettleCharset(portWait));
  }
  return true;
}

HostLine* HostLines::Line(int com) const {
  if (com < 1 || com > ComPortCount) return nullptr;
  return ports_[static_cast<size_t>(com - 1)].line.get();
}

const LineSetting* HostLines::Setting(int com) const {
  HostLine* line = Line(com);
  return line ? &ports_[static_cast<size_t>(com - 1)].setting : nullptr;
}

UartWiring HostLines::Wiring(int com) const {
  UartWiring wiring = StandardUartWiring(static_cast<unsigned>(com));
  const LineSetting* s = Setting(com);
  if (s == nullptr) return wiring;
  if (s->base) wiring.base = *s->base;
  if (s->irq) wiring.irq = *s->irq;
  switch (s->uart) {
    case LineUart::Uart8250B: wiring.chip = UartChip::Uart8250B; break;
    case LineUart::Uart16450: wiring.chip = UartChip::Uart16450; break;
    case LineUart::Uart16550: wiring.chip = UartChip::Uart16550; break;
    case LineUart::Uart16550A: wiring.chip = UartChip::Uart16550A; break;
  }
  wiring.baud = s->baud;
  wiring.line = Line(com);
  return wiring;
}

bool HostLines::Any() const {
  for (const Port& p : ports_)
    if (p.line) return true;
  return false;
}

bool HostLines::UsesDescriptor(int fd) const {
  for (const Port& p : ports_)
    if (p.line && Claims(p.setting, fd)) return true;
  return false;
}

bool HostLines::PollsModemInputs() const {
  for (const Port& p : ports_)
    if (p.line && p.line->GetChannel().PolledModemInputs()) return true;
  return false;
}

void HostLines::Flush() {
  for (Port& p : ports_)
    if (p.line && p.line->HoldsOutput()) p.line->Flush();
}

bool HostLines::RemoteSession() const {
  for (const Port& p : ports_)
    if (p.line && p.line->OpenedByDoor()) return true;
  return false;
}

void HostLines::DropCarrier() {
  for (Port& p : ports_)
    if (p.line) p.line->DropCarrier();
}

void HostLines::Finish() {
  for (Port& p : ports_)
    if (p.line) p.line->Finish();
}

}  // namespace platform::host
