/*
 * Checks the parser of COM port settings against tables of texts: accepted channels and options
 * with the LineSetting they must produce, and refused ones with the list of forms they must name.
 * Small builders make the expected settings from a default LineSetting, so comparing whole objects
 * also reveals a field the parser should have left alone. Further tables cover number limits, the
 * IRQ lines and the spacing of port ranges. Parsing opens nothing, so the device paths, hosts and
 * descriptors used here need not exist.
 */
#include "platform/host/lines/line_setting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace platform::host {
namespace {

// Fields other than kind keep their defaults, so the builders below set just what their channel
// form carries.
LineSetting Make(LineKind kind) {
  LineSetting s;
  s.kind = kind;
  return s;
}

LineSetting Tcp(const char* host, uint16_t port) {
  LineSetting s = Make(LineKind::Tcp);
  s.host = host;
  s.port = port;
  return s;
}

LineSetting Listen(const char* host, uint16_t port) {
  LineSetting s = Make(LineKind::Listen);
  s.host = host;
  s.port = port;
  return s;
}

LineSetting WithFd(LineKind kind, int fd) {
  LineSetting s = Make(kind);
  s.fd = fd;
  return s;
}

LineSetting WithPath(LineKind kind, const char* path) {
  LineSetting s = Make(kind);
  s.path = path;
  return s;
}

// Spells out the fields for a failure message, with "-" for an unset base or IRQ. A field added to
// LineSetting has to be added here too, or two unequal settings could print alike.
std::string Show(const LineSetting& s) {
  return "kind " + std::to_string(static_cast<int>(s.kind)) + " host '" + s.host + "' port " +
         std::to_string(s.port) + " fd " + std::to_string(s.fd) + " path '" + s.path + "' telnet " +
         std::to_string(s.telnet) + " paced " + std::to_string(s.paced) + " uart " +
         std::to_string(static_cast<int>(s.uart)) + " base " + (s.base ? std::to_string(*s.base) : "-") +
         " irq " + (s.irq ? std::to_string(*s.irq) : "-") + " baud " + std::to_string(s.baud) +
         " charset " + LineCharsetName(s.charset) + " keepdel " + std::to_string(s.del == LineDelete::Kept);
}

TEST(LineSetting, EveryChannelForm) {
  struct Case {
    const char* text;
    LineSetting expected;
  };
  const Case cases[] = {
      {"tcp:bbs.example.org:2323", Tcp("bbs.example.org", 2323)},
      {"tcp:127.0.0.1:23", Tcp("127.0.0.1", 23)},
      {"tcp:[::1]:65535", Tcp("::1", 65535)},
      {"listen:2323", Listen("127.0.0.1", 2323)},
      {"listen:0.0.0.0:23", Listen("0.0.0.0", 23)},
      {"listen:[::]:23", Listen("::", 23)},
      {"listen:0", Listen("127.0.0.1", 0)},  // any free port; the waiting message names it
      {"listen:fd:3", WithFd(LineKind::ListenFd, 3)},
      {"fd:0", WithFd(LineKind::Fd, 0)},
      {"fd:17", WithFd(LineKind::Fd, 17)},
      {"stdio", Make(LineKind::Stdio)},
      {"pty", Make(LineKind::Pty)},
      {"pty:/tmp/node3", WithPath(LineKind::Pty, "/tmp/node3")},
      {"/dev/ttyS0", WithPath(LineKind::Serial, "/dev/ttyS0")},
      {"/dev/serial/by-id/usb-FTDI-if00", WithPath(LineKind::Serial, "/dev/serial/by-id/usb-FTDI-if00")},
      {"serial:/srv/ttyFake", WithPath(LineKind::Serial, "/srv/ttyFake")},
  };
  for (const Case& c : cases) {
    LineSetting got;
    std::string forms;
    ASSERT_TRUE(ParseLineSetting(c.text, got, forms)) << c.text;
    EXPECT_EQ(got, c.expected) << c.text << "\n got  " << Show(got) << "\n want " << Show(c.expected);
  }
}

TEST(LineSetting, OptionsInAnyOrder) {
  // The options below all differ from what the parser would fill in by itself, so one that was
  // skipped makes the comparison fail. Even charset does, since telnet alone would give Auto.
  LineSetting all = Make(LineKind::Fd);
  all.fd = 5;
  all.telnet = true;
  all.paced = true;
  all.uart = LineUart::Uart16450;
  all.base = 0x2E8;
  all.irq = 3;
  all.baud = 2400;
  all.charset = LineCharset::Utf8;
  all.del = LineDelete::Kept;
  // The three texts also vary the base, as 2E8, 0x2e8 and 2e8h, which are one address. In the
  // second, charset comes before telnet, which must not replace it with Auto.
  for (const char* text : {"fd:5,telnet,uart=16450,base=2E8,irq=3,baud=2400,paced,keepdel,charset=utf8",
                           "fd:5,charset=utf8,paced,baud=2400,irq=3,base=0x2e8,uart=16450,keepdel,telnet",
                           "fd:5,base=2e8h,telnet,keepdel,paced,irq=3,charset=utf8,uart=16450,baud=2400"}) {
    LineSetting got;
    std::string forms;
    ASSERT_TRUE(ParseLineSetting(text, got, forms)) << text;
    EXPECT_EQ(got, all) << text << "\n got  " << Show(got);
  }

  struct Uart {
    const char* text;
    LineUart uart;
  };
  // The last two rows cover the ignored case of the value and the default chip when no uart is
  // given.
  for (const Uart& u : {Uart{"stdio,uart=8250b", LineUart::Uart8250B}, Uart{"stdio,uart=16450", LineUart::Uart16450},
                        Uart{"stdio,uart=16550", LineUart::Uart16550}, Uart{"stdio,uart=16550a", LineUart::Uart16550A},
                        Uart{"stdio,uart=16550A", LineUart::Uart16550A}, Uart{"stdio", LineUart::Uart16550A}}) {
    LineSetting got;
    std::string forms;
    ASSERT_TRUE(ParseLineSetting(u.text, got, forms)) << u.text;
    EXPECT_EQ(got.uart, u.uart) << u.text;
  }

  // Without options: 16550A at the port's standard address and IRQ, 38400 baud, raw, unpaced.
  LineSetting plain;
  std::string forms;
  ASSERT_TRUE(ParseLineSetting("listen:23", plain, forms));
  EXPECT_FALSE(plain.telnet);
  EXPECT_FALSE(plain.paced);
  EXPECT_FALSE(plain.base.has_value());
  EXPECT_FALSE(plain.irq.has_value());
  EXPECT_EQ(plain.baud, 38400u);
  EXPECT_EQ(plain.uart, LineUart::Uart16550A);

  // The character set: as given, else auto where the line speaks telnet and
  // cp437 elsewhere; DEL becomes BS unless kept.
  struct Charset {
    const char* text;
    LineCharset charset;
    LineDelete del;
  };
  // In "listen:23,charset=cp437,telnet" the given value equals the field's initial one, so the
  // parser has to remember that it was given and not judge by the value. The pty row shows that
  // auto can be asked for without telnet.
  const Charset charsets[] = {
      {"listen:23", LineCharset::Cp437, LineDelete::AsBackspace},
      {"listen:23,telnet", LineCharset::Auto, LineDelete::AsBackspace},
      {"tcp:h:23,telnet", LineCharset::Auto, LineDelete::AsBackspace},
      {"stdio,telnet", LineCharset::Auto, LineDelete::AsBackspace},
      {"fd:4,telnet", LineCharset::Auto, LineDelete::AsBackspace},
      {"fd:4", LineCharset::Cp437, LineDelete::AsBackspace},
      {"stdio", LineCharset::Cp437, LineDelete::AsBackspace},
      {"pty,charset=auto", LineCharset::Auto, LineDelete::AsBackspace},
      {"listen:23,charset=cp437,telnet", LineCharset::Cp437, LineDelete::AsBackspace},
      {"/dev/ttyS0,charset=utf8,keepdel", LineCharset::Utf8, LineDelete::Kept},
      {"stdio,keepdel", LineCharset::Cp437, LineDelete::Kept},
  };
  for (const Charset& c : charsets) {
    LineSetting got;
    ASSERT_TRUE(ParseLineSetting(c.text, got, forms)) << c.text;
    EXPECT_EQ(got.charset, c.charset) << c.text;
    EXPECT_EQ(got.del, c.del) << c.text;
  }

  // The edges of each number.
  struct Edge {
    const char* text;
    bool good;
  };
  // The pairs sit on both sides of a limit. Base FFF8h is the last whose eight ports end at FFFFh,
  // and 10000 fails for its fifth digit. Baud 1 would need a divisor of 115200, too large for 16
  // bits. Port 0 is refused for tcp, where there must be a port to connect to. Character set names
  // are matched exactly, so UTF8 and utf-8 fail.
  const Edge edges[] = {
      {"stdio,base=1", true},      {"stdio,base=FFF8", true},   {"stdio,base=FFF9", false},
      {"stdio,base=0", false},     {"stdio,base=10000", false}, {"stdio,irq=15", true},
      {"stdio,irq=16", false},     {"stdio,baud=2", true},
      {"stdio,baud=115200", true}, {"stdio,baud=1", false},     {"stdio,baud=115201", false},
      {"tcp:h:1", true},           {"tcp:h:0", false},          {"listen:65535", true},
      {"listen:65536", false},     {"stdio,charset=UTF8", false}, {"stdio,charset=utf-8", false},
      {"stdio,charset=", false},   {"stdio,charset=latin1", false}, {"stdio,keepdel=1", false},
      {"stdio,keepdel,keepdel", false}, {"stdio,charset=utf8,charset=cp437", false},
  };
  for (const Edge& e : edges) {
    LineSetting got;
    EXPECT_EQ(ParseLineSetting(e.text, got, forms), e.good) << e.text;
  }
}

TEST(LineSetting, IrqTakesTheLinesOfAnAtBus) {
  // Once every number to 15 was taken, though a card on the bus can be
  // wired to none of the board's own (0 timer, 1 keyboard, 8 clock, 13
  // coprocessor): a session on them got one byte and then nothing. A card's
  // IRQ 2 reaches the AT's IRQ 9, through the second controller.
  struct Irq {
    int given;
    int taken;  // -1: refused
  };
  const Irq irqs[] = {{0, -1}, {1, -1}, {2, 9},  {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},
                      {8, -1}, {9, 9},  {10, 10}, {11, 11}, {12, 12}, {13, -1}, {14, 14}, {15, 15}};
  // The 16 rows cover every number from 0 to 15, so a change to the accepted lines shows up here.
  for (const Irq& i : irqs) {
    std::string text = "stdio,irq=" + std::to_string(i.given);
    LineSetting got;
    std::string forms;
    // Fatal on purpose: after a wrong verdict neither branch below would have a meaningful result
    // to look at.
    ASSERT_EQ(ParseLineSetting(text, got, forms), i.taken >= 0) << text;
    if (i.taken < 0) {
      EXPECT_EQ(forms, LineOptionForms) << text;
    } else {
      ASSERT_TRUE(got.irq.has_value()) << text;
      EXPECT_EQ(*got.irq, i.taken) << text;
    }
  }
}

TEST(LineSetting, BasesApartByAUartsEightPorts) {
  struct Pair {
    uint16_t a, b;
    bool apart;
  };
  // Bases 2F8h and 2FFh share the port 2FFh, and the pair is tried both ways round, as the order
  // must not matter. From 8 apart the ranges no longer meet: 1 to 8 and 9 to 16.
  const Pair pairs[] = {{0x3F8, 0x3F8, false}, {0x2F8, 0x2FF, false}, {0x2FF, 0x2F8, false},
                        {0x2F8, 0x300, true},  {0x3E8, 0x3F8, true},  {1, 9, true}};
  for (const Pair& p : pairs) EXPECT_EQ(LineBasesApart(p.a, p.b), p.apart) << std::hex << p.a << " " << p.b;
}

TEST(LineSetting, MalformedValuesNameTheFormsThatFit) {
  struct Case {
    const char* text;
    const char* forms;
  };
  // The expected list follows the piece that failed first. ",telnet" has an empty channel, so it
  // gets the channel forms although an option follows, while "stdio," has a good channel and an
  // empty option. In "tcp:::1:23" the last colon splits off 23, and the rest, ::1, is refused for
  // its colons. Flags take no value, so telnet=1 fails even though telnet is known.
  const Case cases[] = {
      // The channel.
      {"telnet", LineChannelForms},
      {"tcp:", LineChannelForms},
      {"tcp:host", LineChannelForms},
      {"tcp::23", LineChannelForms},
      {"tcp:host:", LineChannelForms},
      {"tcp:host:23x", LineChannelForms},
      {"tcp:host:-1", LineChannelForms},
      {"tcp:::1:23", LineChannelForms},  // an IPv6 address needs its brackets
      {"tcp:[::1]23", LineChannelForms},
      {"tcp:[::1", LineChannelForms},
      {"tcp:a b:23", LineChannelForms},
      {"listen:", LineChannelForms},
      {"listen:fd:", LineChannelForms},
      {"listen:fd:x", LineChannelForms},
      {"listen:host:", LineChannelForms},
      {"fd:", LineChannelForms},
      {"fd:-1", LineChannelForms},
      {"fd:+3", LineChannelForms},
      {"fd: 3", LineChannelForms},
      {"fd:3 ", LineChannelForms},
      {"fd:99999999999", LineChannelForms},
      {"Stdio", LineChannelForms},
      {"stdio ", LineChannelForms},
      {"pty:", LineChannelForms},
      {"ptys", LineChannelForms},
      {"/dev/", LineChannelForms},
      {"serial:", LineChannelForms},
      {"ttyS0", LineChannelForms},
      {",telnet", LineChannelForms},
      // The options.
      {"stdio,", LineOptionForms},
      {"stdio,,telnet", LineOptionForms},
      {"stdio,telnet,", LineOptionForms},
      {"stdio,Telnet", LineOptionForms},
      {"stdio,telnet=1", LineOptionForms},
      {"stdio,paced=yes", LineOptionForms},
      {"stdio,uart=16551", LineOptionForms},
      {"stdio,uart=", LineOptionForms},
      {"stdio,base=3F8x", LineOptionForms},
      {"stdio,base=0x", LineOptionForms},
      {"stdio,irq=", LineOptionForms},
      {"stdio,irq=4.0", LineOptionForms},
      {"stdio,baud=fast", LineOptionForms},
      {"stdio,parity=e", LineOptionForms},
      {"stdio,telnet,telnet", LineOptionForms},  // a repeat leaves it unclear what was meant
      {"stdio,irq=3,irq=4", LineOptionForms},
  };
  for (const Case& c : cases) {
    LineSetting got;
    std::string forms;
    EXPECT_FALSE(ParseLineSetting(c.text, got, forms)) << c.text;
    // Compares the text, since forms is a std::string; this shows which of the two lists was
    // copied.
    EXPECT_EQ(forms, c.forms) << c.text;
  }
}

TEST(LineSetting, FormsFitTheStartUpMessage) {
  // The start-up message shows the forms after "Allowed: " on an 80-column screen.
  EXPECT_LT(std::strlen(LineChannelForms), 140u);
  // With the 9 characters of "Allowed: " a list below 140 stays under 149, so it fits in two rows
  // of 80.
  EXPECT_LT(std::strlen(LineOptionForms), 140u);
  EXPECT_EQ(LineSettingName(1), "CHIMEWELL_COM1");
  EXPECT_EQ(LineSettingName(8), "CHIMEWELL_COM8");
}

}  // namespace
}  // namespace platform::host
