/*
 * Turns the text of a COM port's setting into a LineSetting, or names the list of forms that the
 * text failed to match. ParseLineSetting cuts the text at its commas, gives the first piece to
 * ParseChannel and the others one by one to ParseOption, and stops at the first piece refused. The
 * small number and host parsers below them report failure by returning false and are strict about
 * blanks, signs and trailing characters. The default character set is chosen after the last
 * option, because it depends on whether telnet was among them.
 */
#include "platform/host/lines/line_setting.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace platform::host {

const char* const LineChannelForms =
    "tcp:HOST:PORT, listen:[HOST:]PORT, listen:fd:N, fd:N, stdio, pty, pty:LINK, /dev/..., serial:DEVICE";
const char* const LineOptionForms =
    "options by commas: telnet, uart=8250b|16450|16550|16550a, base=HEX, irq=2..7|9..12|14|15, baud=N, paced, "
    "keepdel, charset=cp437|utf8|auto";

namespace {

constexpr std::string_view DefaultListenHost = "127.0.0.1";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Decimal digits only (no sign, no blanks), at most max.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& value) {
  // Ten digits stay below 10^10, so the multiplication cannot overflow 64 bits whatever max is.
  // Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  // The output is written even when a later digit or the limit makes the call fail, so callers use
  // it only after true.
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= max;
}

// An I/O address as PC manuals write it: 3F8, 0x3F8 or 3F8h.
bool ParseHexAddress(std::string_view text, uint16_t& value) {
  // Either the prefix or the suffix is removed, not both: 0x3F8h keeps its h and fails in the
  // digit loop. A bare 0x leaves nothing and is refused as empty.
  if (StartsWith(text, "0x") || StartsWith(text, "0X"))
    text.remove_prefix(2);
  else if (!text.empty() && (text.back() == 'h' || text.back() == 'H'))
    text.remove_suffix(1);
  if (text.empty() || text.size() > 4) return false;
  uint32_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  // A UART takes eight ports from its base.
  if (v == 0 || v > 0xFFF8) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool ParsePort(std::string_view text, uint16_t minPort, uint16_t& port) {
  uint64_t v;
  if (!ParseDecimal(text, 65535, v) || v < minPort) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

bool ParseFd(std::string_view text, int& fd) {
  uint64_t v;
  if (!ParseDecimal(text, 1u << 20, v)) return false;
  fd = static_cast<int>(v);
  return true;
}

// A host name or address: printable, no blanks; an IPv6 literal only in brackets.
bool PlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c >= 0x7F || c == ':' || c == '[' || c == ']' || c == '/') return false;
  return true;
}

// Looks at the characters, not at the address grammar. Letters beyond hex are let through for a
// zone, as in fe80::1%eth0, and the required colon keeps a plain name in brackets out.
bool Ipv6Literal(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!(std::isxdigit(c) || c == ':' || c == '.' || c == '%' || std::isalnum(c))) return false;
  return host.find(':') != std::string_view::npos;
}

// HOST:PORT, HOST possibly "[v6]". With hostOptional, a lone PORT is allowed.
bool ParseHostPort(std::string_view text, bool hostOptional, uint16_t minPort, std::string& host, uint16_t& port) {
  if (StartsWith(text, "[")) {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    // In "[::1]:65535" close is 4, so the address is the 3 characters from 1 and the port starts
    // at 6.
    std::string_view inside = text.substr(1, close - 1);
    if (!Ipv6Literal(inside)) return false;
    host.assign(inside);
    return ParsePort(text.substr(close + 2), minPort, port);
  }
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    if (!hostOptional) return false;
    host.assign(DefaultListenHost);
    return ParsePort(text, minPort, port);
  }
  std::string_view name = text.substr(0, colon);
  // An empty name fails here, so "listen::23" is refused and does not fall back to the default
  // host.
  if (!PlainHost(name)) return false;
  host.assign(name);
  return ParsePort(text.substr(colon + 1), minPort, port);
}

bool ParseChannel(std::string_view text, LineSetting& s) {
  if (StartsWith(text, "tcp:")) {
    s.kind = LineKind::Tcp;
    return ParseHostPort(text.substr(4), false, 1, s.host, s.port);
  }
  // Has to be tested before "listen:", which would read "listen:fd:3" as port 3 on a host named
  // fd.
  if (StartsWith(text, "listen:fd:")) {
    s.kind = LineKind::ListenFd;
    return ParseFd(text.substr(10), s.fd);
  }
  if (StartsWith(text, "listen:")) {
    s.kind = LineKind::Listen;
    return ParseHostPort(text.substr(7), true, 0, s.host, s.port);
  }
  if (StartsWith(text, "fd:")) {
    s.kind = LineKind::Fd;
    return ParseFd(text.substr(3), s.fd);
  }
  if (text == "stdio") {
    s.kind = LineKind::Stdio;
    return true;
  }
  if (text == "pty") {
    s.kind = LineKind::Pty;
    return true;
  }
  if (StartsWith(text, "pty:")) {
    s.kind = LineKind::Pty;
    s.path.assign(text.substr(4));
    // A colon promises a link, so "pty:" with nothing after it is an error and not the same as
    // "pty".
    return !s.path.empty();
  }
  if (StartsWith(text, "serial:")) {
    s.kind = LineKind::Serial;
    s.path.assign(text.substr(7));
    return !s.path.empty();
  }
  if (StartsWith(text, "/dev/") && text.size() > 5) {
    s.kind = LineKind::Serial;
    s.path.assign(text);
    return true;
  }
  return false;
}

bool ParseUart(std::string_view text, LineUart& uart) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Name {
    const char* text;
    LineUart uart;
  };
  static const Name names[] = {{"8250b", LineUart::Uart8250B},
                               {"16450", LineUart::Uart16450},
                               {"16550", LineUart::Uart16550},
                               {"16550a", LineUart::Uart16550A}};
  for (const Name& n : names)
    if (lower == n.text) {
      uart = n.uart;
      return true;
    }
  return false;
}

// One option; seen keeps the names met so far, as a repeat is ambiguous.
bool ParseOption(std::string_view option, LineSetting& s, std::vector<std::string_view>& seen, bool& charsetGiven) {
  size_t equals = option.find('=');
  std::string_view name = option.substr(0, equals);
  // Names are compared without their values, so irq=3,irq=4 is caught as well. The views in seen
  // point into the caller's text and must not outlive it.
  for (std::string_view before : seen)
    if (before == name) return false;
  seen.push_back(name);
  if (equals == std::string_view::npos) {
    // An assignment, not a comparison: it sets the flag and returns true.
    if (option == "telnet") return s.telnet = true;
    if (option == "paced") return s.paced = true;
    if (option == "keepdel") {
      s.del = LineDelete::Kept;
      return true;
    }
    return false;
  }
  std::string_view value = option.substr(equals + 1);
  uint64_t number;
  if (name == "uart") return ParseUart(value, s.uart);
  if (name == "base") {
    uint16_t base;
    if (!ParseHexAddress(value, base)) return false;
    s.base = base;
    return true;
  }
  if (name == "irq") {
    // The lines of an AT's bus, where a card can be wired. IRQ 0, 1, 8 and
    // 13 are the timer's, the keyboard's, the clock's and the coprocessor's,
    // on the board; a card's IRQ 2 reaches the second controller's IRQ 9.
    if (!ParseDecimal(value, 15, number) || number == 0 || number == 1 || number == 8 || number == 13) return false;
    s.irq = static_cast<uint8_t>(number == 2 ? 9 : number);
    return true;
  }
  if (name == "charset") {
    for (LineCharset c : {LineCharset::Cp437, LineCharset::Utf8, LineCharset::Auto})
      if (value == LineCharsetName(c)) {
        s.charset = c;
        // Needed because charset=cp437 leaves the field at its initial value; without this flag a
        // telnet line would turn that explicit choice into Auto.
        charsetGiven = true;
        return true;
      }
    return false;
  }
  // The lowest rate is 2, as 115200 / 2 = 57600 fits in 16 bits and 115200 / 1 does not. Rates
  // that do not divide 115200 evenly are accepted.
  if (name == "baud") {
    // The divisor latch holds 115200 / baud in 16 bits.
    if (!ParseDecimal(value, 115200, number) || number < 2) return false;
    s.baud = static_cast<uint32_t>(number);
    return true;
  }
  return false;
}

}  // namespace

bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& allowedForms) {
  setting = LineSetting{};
  size_t comma = text.find(',');
  if (!ParseChannel(text.substr(0, comma), setting)) {
    allowedForms = LineChannelForms;
    return false;
  }
  std::vector<std::string_view> seen;
  bool charsetGiven = false;
  while (comma != std::string_view::npos) {
    // After a trailing comma start equals the text's length, which substr allows; the option is
    // then empty and ParseOption refuses it.
    size_t start = comma + 1;
    comma = text.find(',', start);
    std::string_view option = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!ParseOption(option, setting, seen, charsetGiven)) {
      allowedForms = LineOptionForms;
      return false;
    }
  }
  // A telnet line is the caller's own client, whose terminal may show
  // either; elsewhere a BBS translates, or a terminal of the door's kind is wired.
  if (!charsetGiven) setting.charset = setting.telnet ? LineCharset::Auto : LineCharset::Cp437;
  return true;
}

std::string LineSettingName(int comNumber) { return "CHIMEWELL_COM" + std::to_string(comNumber); }

bool LineBasesApart(uint16_t base, uint16_t otherBase) {
  // Putting the bases in order makes the result the same whichever comes first: 2F8h and 2FFh are
  // 7 apart and overlap, 2F8h and 300h are 8 apart and do not.
  const uint16_t low = std::min(base, otherBase), high = std::max(base, otherBase);
  return high - low >= 8;  // a UART answers at eight ports from its base
}

}  // namespace platform::host
