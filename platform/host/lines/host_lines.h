#pragma once
// The host machine's COM port lines, one for each CHIMEWELL_COMn that is set:
// read, opened (waiting, before start-up, for a caller or for a pty to be
// opened), watched by the host's wait, and given back at the end.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/lines/channel.h"
#include "platform/host/lines/host_line.h"
#include "platform/host/lines/line_setting.h"
#include "platform/pc/uart_model.h"

namespace platform::host {

// Why the lines could not all be opened, for the start-up failure.
struct LineFailure {
  std::string name;   // "CHIMEWELL_COM2"
  std::string value;  // as set
  bool malformed = false;
  std::string text;   // the allowed forms when malformed, else the reason
};

class HostLines {
 public:
  HostLines() = default;
  ~HostLines() { Finish(); }
  HostLines(const HostLines&) = delete;
  HostLines& operator=(const HostLines&) = delete;

  // Reads the settings through environment and opens every line, COM1 first.
  // On the first failure the rest are left unopened and false is answered.
  bool Open(const std::function<std::string(const char*)>& environment, const StartWait& wait,
            LineFailure& failure);

  // The line of COM port n (1 to 8) and its setting; nullptr without one.
  HostLine* Line(int com) const;
  const LineSetting* Setting(int com) const;
  bool Any() const;
  // The UART of COM port n as its setting has it, wired to the port's line:
  // the port's standard address and IRQ unless base= and irq= say otherwise.
  UartWiring Wiring(int com) const;

  // A line carries the caller on standard input or standard output: the
  // sysop's keyboard and screen are not there then.
  bool UsesDescriptor(int fd) const;

  // A line's modem inputs must be read to be known (Channel::PolledModemInputs).
  bool PollsModemInputs() const;

  // Writes what every line has gathered (the door is about to wait).
  void Flush();
  // The door opened a port on a line: the session is a remote one.
  bool RemoteSession() const;
  // Every line loses its carrier (the caller hung up, as a signal says).
  void DropCarrier();
  // Gives every channel back; runs once.
  void Finish();

 private:
  struct Port {
    LineSetting setting;
    std::unique_ptr<HostLine> line;
  };
  std::unique_ptr<Channel> OpenChannel(int com, const LineSetting& setting, const StartWait& wait,
                                       std::string& failure);

  std::array<Port, ComPortCount> ports_;
};

}  // namespace platform::host
