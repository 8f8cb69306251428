#pragma once
// What CHIMEWELL_COM1 … CHIMEWELL_COM8 say is wired to a COM port: the
// channel, then options after commas in any order.
//
//   tcp:HOST:PORT            connect out at start
//   listen:[HOST:]PORT       wait for one caller (HOST defaults to 127.0.0.1)
//   listen:fd:N              the same on an inherited listening socket
//   fd:N                     an inherited descriptor (socket, tty, pipe end)
//   stdio                    standard input and output
//   pty | pty:LINK           a new pseudo-terminal (slave symlinked at LINK)
//   /dev/… | serial:DEVICE   a serial device
//
//   ,telnet  ,uart=8250b|16450|16550|16550a  ,base=ADDR (hex)
//   ,irq=N (an AT bus line: 3 to 7, 9 to 12, 14, 15; 2 is taken as 9)
//   ,baud=N  ,paced  ,keepdel  ,charset=cp437|utf8|auto
//
// The character set defaults to auto on a telnet line and to cp437 on any
// other (a BBS that hands its caller over translates for it).
//
// Parsing only reads the text; nothing is opened here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/lines/line_charset.h"

namespace platform::host {

enum class LineKind : uint8_t { Tcp, Listen, ListenFd, Fd, Stdio, Pty, Serial };

// The UART the setting asks for, in the order of the chips' history.
enum class LineUart : uint8_t { Uart8250B, Uart16450, Uart16550, Uart16550A };

struct LineSetting {
  LineKind kind = LineKind::Stdio;
  std::string host;  // Tcp, Listen (brackets of an IPv6 literal removed)
  uint16_t port = 0; // Tcp (1 to 65535), Listen (0: any free port)
  int fd = -1;       // Fd, ListenFd
  std::string path;  // Pty: the link ("" for none); Serial: the device

  bool telnet = false;
  bool paced = false;
  LineUart uart = LineUart::Uart16550A;
  std::optional<uint16_t> base;  // unset: the COM port's standard address
  std::optional<uint8_t> irq;    // unset: the COM port's standard IRQ; never 2 (given as 9)
  uint32_t baud = 38400;         // the rate the UART holds at start
  LineDelete del = LineDelete::AsBackspace;  // keepdel: Kept
  LineCharset charset = LineCharset::Cp437;  // as given, else as the line's kind has it

  bool operator==(const LineSetting&) const = default;
};

// The forms allowed, for the message that rejects a malformed value: those of
// the channel, or those of the options when an option is what is wrong.
extern const char* const LineChannelForms;
extern const char* const LineOptionForms;

// Reads a non-empty value. On failure, allowedForms is the one of the two
// texts above that fits the fault, and setting is left unspecified.
bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& allowedForms);

// The setting's name for COM port n (1 to 8): "CHIMEWELL_COM3".
std::string LineSettingName(int comNumber);

// Two UARTs at these bases answer at ports of their own: a second one at
// the same ports would take the first one's place.
bool LineBasesApart(uint16_t base, uint16_t otherBase);

}  // namespace platform::host
