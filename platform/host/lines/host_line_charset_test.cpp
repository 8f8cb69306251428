// A host line's character set, end to end over a socket: what the door
// receives from each client's way of sending, what the caller gets back, and
// charset=auto against scripted callers.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/host/lines/channel.h"
#include "platform/host/lines/host_line.h"

namespace platform::host {
namespace {

struct Sockets {
  int line = -1, peer = -1;
  Sockets() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    line = fds[0];
    peer = fds[1];
  }
  ~Sockets() {
    close(line);
    close(peer);
  }
};

std::unique_ptr<HostLine> MakeLine(int fd, LineTelnet telnet, LineCharset charset) {
  std::string failure;
  auto channel = InheritedDescriptor(fd, failure);
  EXPECT_TRUE(channel) << failure;
  return std::make_unique<HostLine>(std::move(channel), telnet, LinePacing::Unpaced, charset);
}

// What the peer receives within a short quiet spell.
std::string PeerTake(int fd, int quietMs = 100) {
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) return got;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// Reads what the peer is sent until it holds wanted (or a few seconds pass).
std::string PeerAwait(int fd, const std::string& wanted) {
  std::string got;
  char buffer[4096];
  for (int rounds = 0; got.find(wanted) == std::string::npos && rounds < 100; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

void PeerSend(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the door's UART would take now, waiting a little for expected bytes.
std::string DoorTakes(HostLine& line, size_t expected) {
  std::string got;
  for (int rounds = 0; rounds < 100; ++rounds) {
    LineByte b;
    while (line.Receive(b)) got += static_cast<char>(b.value);
    if (got.size() >= expected) break;
    pollfd p{line.ReadFd(), line.ReadEvents(), 0};
    if (poll(&p, 1, 20) > 0) line.ReadWoken(p.revents);
  }
  return got;
}

void DoorSends(HostLine& line, const std::string& bytes) {
  for (unsigned char c : bytes) ASSERT_TRUE(line.Transmit(c));
  line.Flush();
}

const std::string Nul(1, '\0');

// The clients' ways, on raw and telnet lines in both character sets.
TEST(HostLineCharset, WhatTheDoorReceivesAndTheCallerGetsBack) {
  struct Line {
    const char* name;
    LineTelnet telnet;
    LineCharset charset;
  };
  const Line lines[] = {{"raw cp437", LineTelnet::Off, LineCharset::Cp437},
                        {"raw utf8", LineTelnet::Off, LineCharset::Utf8},
                        {"telnet cp437", LineTelnet::Inherited, LineCharset::Cp437},
                        {"telnet utf8", LineTelnet::Inherited, LineCharset::Utf8}};
  struct Case {
    const char* what;
    std::string sent;
    std::string rawCp437, rawUtf8, telnetCp437, telnetUtf8;  // what the door receives
  };
  const std::string cafe = "caf\xC3\xA9";
  const Case cases[] = {
      {"DEL", "ab\x7F", "ab\b", "ab\b", "ab\b", "ab\b"},
      {"BS", "ab\b", "ab\b", "ab\b", "ab\b", "ab\b"},
      {"CR NUL", "x\r" + Nul, "x\r" + Nul, "x\r" + Nul, "x\r", "x\r"},
      {"CR LF", "x\r\n", "x\r\n", "x\r\n", "x\r", "x\r"},
      {"accents", cafe, cafe, "caf\x82", cafe, "caf\x82"},
      {"box graphics", "\xE2\x95\x94\xE2\x95\x97", "\xE2\x95\x94\xE2\x95\x97", "\xC9\xBB", "\xE2\x95\x94\xE2\x95\x97",
       "\xC9\xBB"},
      {"no form in code page 437", "\xE2\x82\xAC!", "\xE2\x82\xAC!", "?!", "\xE2\x82\xAC!", "?!"},
      {"a broken sequence",
       "\xE2\x95"
       "ok",
       "\xE2\x95"
       "ok",
       "?ok",
       "\xE2\x95"
       "ok",
       "?ok"},
  };
  for (const Case& c : cases) {
    const std::string* expected[] = {&c.rawCp437, &c.rawUtf8, &c.telnetCp437, &c.telnetUtf8};
    for (int l = 0; l < 4; ++l) {
      // Split across two writes at every offset, the line reading between them.
      for (size_t split = 0; split <= c.sent.size(); ++split) {
        Sockets s;
        auto line = MakeLine(s.line, lines[l].telnet, lines[l].charset);
        PeerSend(s.peer, c.sent.substr(0, split));
        std::string got = DoorTakes(*line, 0);
        PeerSend(s.peer, c.sent.substr(split));
        got += DoorTakes(*line, expected[l]->size() - std::min(got.size(), expected[l]->size()));
        EXPECT_EQ(got, *expected[l]) << c.what << " on " << lines[l].name << ", cut at " << split;
      }
    }
  }

  // The door's echo and texts as the caller's terminal gets them.
  const std::string door = "didn\xEFt \x82 \xC9\xCD\xBB\b \b\r\n\xFF";
  const std::string gotBack[] = {door,
                                 "didn\xE2\x88\xA9t \xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\b \b\r\n\xC2\xA0",
                                 "didn\xEFt \x82 \xC9\xCD\xBB\b \b\r\n\xFF\xFF",
                                 "didn\xE2\x88\xA9t \xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\b \b\r\n\xC2\xA0"};
  for (int l = 0; l < 4; ++l) {
    Sockets s;
    auto line = MakeLine(s.line, lines[l].telnet, lines[l].charset);
    DoorSends(*line, door);
    EXPECT_EQ(PeerTake(s.peer), gotBack[l]) << lines[l].name;
  }
}

// A scripted caller's terminal: once the probe has come, it answers.
struct Terminal {
  std::string before;       // sent before the probe's answer (keys typed early)
  std::string answer;       // the probe's answer; empty: silent
  std::string negotiation;  // a telnet client's answers, sent first
};

struct Settled {
  std::string notice;
  LineCharset charset;
  std::string seen;  // what the caller was sent before the door starts
  std::string keys;  // what the door then receives
};

Settled Settle(LineTelnet telnet, const Terminal& terminal) {
  Sockets s;
  auto line = MakeLine(s.line, telnet, LineCharset::Auto);
  std::string seen;
  std::thread caller([&] {
    seen = PeerAwait(s.peer, "\x1B[6n\xE1\xBA\xA0\x1B[6n");
    PeerSend(s.peer, terminal.negotiation + terminal.before + terminal.answer);
  });
  Settled settled;
  settled.notice = line->SettleCharset(StartWait{});
  caller.join();
  settled.charset = line->Charset();
  settled.seen = seen + PeerTake(s.peer);
  settled.keys = DoorTakes(*line, terminal.before.size());
  line->Finish();
  return settled;
}

TEST(HostLineCharset, AutoAsksTheCallersTerminal) {
  struct Case {
    const char* what;
    Terminal terminal;
    LineCharset charset;
    const char* says;
    std::string keys;
  };
  const Case cases[] = {
      {"a UTF-8 terminal", {"", "\x1B[4;1R\x1B[4;2R", ""}, LineCharset::Utf8, "in one cell", ""},
      {"a CP437 terminal", {"", "\x1B[4;1R\x1B[4;4R", ""}, LineCharset::Cp437, "in 3 cells", ""},
      {"keys typed meanwhile", {"hi\xC3\xA9\x7F", "\x1B[9;7R\x1B[9;8R", ""}, LineCharset::Utf8, "one cell", "hi\x82\b"},
      {"a silent terminal", {"", "", ""}, LineCharset::Cp437, "no answer", ""},
      {"garbage", {"\x1B[x\x1B[1;R", "zz", ""}, LineCharset::Cp437, "no answer", "\x1B[x\x1B[1;Rzz"},
  };
  for (const Case& c : cases) {
    Settled s = Settle(LineTelnet::Off, c.terminal);
    EXPECT_EQ(s.charset, c.charset) << c.what;
    EXPECT_NE(s.notice.find(std::string("character set ") + LineCharsetName(c.charset)), std::string::npos) << s.notice;
    EXPECT_NE(s.notice.find(c.says), std::string::npos) << c.what << ": " << s.notice;
    EXPECT_EQ(s.keys, c.keys) << c.what << ": the probe's answer is no key";
  }
  // Rubbed out where it was drawn.
  Settled drawn = Settle(LineTelnet::Off, {"", "\x1B[4;1R\x1B[4;4R", ""});
  EXPECT_EQ(drawn.seen, "\x1B[6n\xE1\xBA\xA0\x1B[6n\x1B[4;1H   \x1B[4;1H");
}

constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';

TEST(HostLineCharset, AutoOnTelnetAsksTheClientFirst) {
  const std::string refuseAll = std::string{IAC, DONT, 1, IAC, DONT, 3, IAC, WONT, 24, IAC, WONT, 39, IAC, DONT, 42};
  const std::string langUtf8 = std::string{IAC, WONT, 24, IAC, WILL, 39, IAC, DONT, 42} +
                               std::string{IAC, SB, 39, 0, 3} + "LANG" + '\1' + "C.UTF-8" + std::string{IAC, SE};
  struct Case {
    const char* what;
    Terminal terminal;
    LineCharset charset;
    const char* says;
  };
  const Case cases[] = {
      // The client's word wins over a terminal that drew the probe in three cells.
      {"LANG=C.UTF-8 in NEW-ENVIRON", {"", "\x1B[1;1R\x1B[1;4R", langUtf8}, LineCharset::Utf8, "LANG=C.UTF-8"},
      {"every option refused, the terminal silent", {"", "", refuseAll}, LineCharset::Cp437, "no answer"},
      {"every option refused, a UTF-8 terminal", {"", "\x1B[1;1R\x1B[1;2R", refuseAll}, LineCharset::Utf8, "one cell"},
  };
  for (const Case& c : cases) {
    Settled s = Settle(LineTelnet::Offer, c.terminal);
    EXPECT_EQ(s.charset, c.charset) << c.what;
    EXPECT_NE(s.notice.find(c.says), std::string::npos) << c.what << ": " << s.notice;
    EXPECT_NE(s.seen.find(std::string{IAC, DO, 39}), std::string::npos) << c.what;
    EXPECT_EQ(s.keys, "") << c.what;
  }
}

TEST(HostLineCharset, ALateAnswerIsNoKeyEither) {
  Sockets s;
  auto line = MakeLine(s.line, LineTelnet::Off, LineCharset::Auto);
  line->SettleCharset(StartWait{});
  EXPECT_EQ(line->Charset(), LineCharset::Cp437);
  PeerSend(s.peer, "a\x1B[2;1");
  EXPECT_EQ(DoorTakes(*line, 1), "a");
  PeerSend(s.peer, "R\x1B[2;4Rb\x1B[2;5R");
  EXPECT_EQ(DoorTakes(*line, 7), "b\x1B[2;5R") << "two answers were asked for, no more";
}

}  // namespace
}  // namespace platform::host
