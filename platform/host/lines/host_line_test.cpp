#include "platform/host/lines/host_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/lines/channel.h"

namespace platform::host {
namespace {

// The host's wait for one line, as the machine runs it: poll what the line
// asks for, tell it what came.
void WaitOnce(HostLine& line, int timeoutMs) {
  line.Flush();
  pollfd fds[2];
  nfds_t n = 0;
  int readIndex = -1, writeIndex = -1;
  if (line.ReadFd() >= 0) {
    readIndex = static_cast<int>(n);
    fds[n++] = {line.ReadFd(), line.ReadEvents(), 0};
  }
  if (line.WriteFd() >= 0) {
    writeIndex = static_cast<int>(n);
    fds[n++] = {line.WriteFd(), line.WriteEvents(), 0};
  }
  if (poll(fds, n, timeoutMs) <= 0) return;
  if (readIndex >= 0 && fds[readIndex].revents) line.ReadWoken(fds[readIndex].revents);
  if (writeIndex >= 0 && fds[writeIndex].revents) line.WriteWoken(fds[writeIndex].revents);
}

// Takes what the line has for the UART, waiting up to a few seconds for
// count characters; the door takes each from its ring at once.
std::string ReceiveSome(HostLine& line, size_t count) {
  std::string got;
  for (int rounds = 0; got.size() < count && rounds < 200; ++rounds) {
    LineByte b;
    while (got.size() < count && line.Receive(b)) {
      got.push_back(static_cast<char>(b.value));
      line.Taken(1);
    }
    if (got.size() < count) WaitOnce(line, 20);
  }
  return got;
}

// Reads from the peer what arrives within a short while, at most max bytes.
std::string PeerRead(int fd, size_t max = 1 << 20, int quietMs = 200) {
  std::string got;
  char buffer[65536];
  while (got.size() < max) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, max - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

void PeerWrite(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }

void TransmitAll(HostLine& line, const std::string& bytes) {
  for (unsigned char c : bytes) ASSERT_TRUE(line.Transmit(c));
}

struct SocketPair {
  int line = -1, peer = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    line = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    if (line >= 0) close(line);
    if (peer >= 0) close(peer);
  }
};

std::unique_ptr<HostLine> InheritedLine(int fd, LineTelnet telnet = LineTelnet::Off) {
  std::string failure;
  auto channel = InheritedDescriptor(fd, failure);
  EXPECT_TRUE(channel) << failure;
  return std::make_unique<HostLine>(std::move(channel), telnet, LinePacing::Unpaced);
}

TEST(HostLine, InheritedSocketCarriesBothWaysAndIsLeftAsFound) {
  SocketPair pair;
  int flagsBefore = fcntl(pair.line, F_GETFL);
  auto line = InheritedLine(pair.line);
  EXPECT_FALSE(line->Paced());
  EXPECT_EQ(fcntl(pair.line, F_GETFL), flagsBefore) << "the BBS shares the descriptor's flags";

  PeerWrite(pair.peer, "keys\r");
  EXPECT_EQ(ReceiveSome(*line, 5), "keys\r");
  TransmitAll(*line, "echo");
  line->Flush();
  EXPECT_EQ(PeerRead(pair.peer, 4), "echo");

  LineInputs in = line->Inputs();
  EXPECT_TRUE(in.dcd && in.dsr && in.cts);
  EXPECT_FALSE(in.ri);

  line->Finish();
  EXPECT_EQ(fcntl(pair.line, F_GETFL), flagsBefore);
  // Still open and connected: the BBS carries on with its caller.
  PeerWrite(pair.peer, "x");
  char c;
  EXPECT_EQ(read(pair.line, &c, 1), 1);
  EXPECT_EQ(write(pair.line, "y", 1), 1);
  EXPECT_EQ(PeerRead(pair.peer, 1), "y");
}

TEST(HostLine, OutputIsGatheredIntoFewWritesAndFlushedWhenTheDoorWaits) {
  SocketPair pair;
  auto line = InheritedLine(pair.line);
  TransmitAll(*line, "ab");
  // Nothing leaves before the door waits (or enough has come) ...
  pollfd p{pair.peer, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_TRUE(line->HoldsOutput());
  // ... and all of it leaves in one write when it does.
  line->Flush();
  EXPECT_FALSE(line->HoldsOutput());
  EXPECT_EQ(PeerRead(pair.peer, 2), "ab");

  // A long text leaves in chunks of thousands of bytes, not a write a byte.
  std::string text(3 * HostLine::FlushAtBytes + 10, 'z');
  TransmitAll(*line, text);
  // Whatever the clock flushed early, less than one chunk is ever held back.
  int queued = 0;
  ioctl(pair.peer, FIONREAD, &queued);
  EXPECT_GT(queued, static_cast<int>(text.size() - HostLine::FlushAtBytes));
  line->Flush();
  EXPECT_EQ(PeerRead(pair.peer, text.size()), text);
}

TEST(HostLine, ACallerWhoStopsReadingIsHeldBackNotDropped) {
  SocketPair pair;
  int small = 4096;
  setsockopt(pair.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto line = InheritedLine(pair.line);
  std::string sent;
  // The door keeps offering; the line refuses once the kernel and its own buffer are full.
  for (int i = 0; i < 1000000; ++i) {
    uint8_t byte = static_cast<uint8_t>('A' + i % 26);
    if (!line->Transmit(byte)) break;
    sent.push_back(static_cast<char>(byte));
  }
  ASSERT_LT(sent.size(), 1000000u) << "never refused";
  EXPECT_GE(sent.size(), HostLine::OutputCapacity);
  EXPECT_EQ(line->WriteFd(), pair.line) << "waits for the channel to take more";
  // The caller reads again: every byte arrives, in order, as the door's wait lets them out.
  std::string got;
  for (int rounds = 0; got.size() < sent.size() && rounds < 500; ++rounds) {
    got += PeerRead(pair.peer, sent.size() - got.size(), 10);
    WaitOnce(*line, 10);
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  // The finish of a line whose caller never reads gives up in bounded time.
  for (int i = 0; i < 200000 && line->Transmit('q'); ++i) {
  }
  line->Finish();
}

// The door's output is held (the line refuses more), yet the caller's keys
// still reach the door: a caller who stops reading can still type, and the
// door can still end. A telnet caller's keys make no answers to gather.
TEST(HostLine, ACallerWhoStopsReadingStillTypes) {
  for (LineTelnet telnet : {LineTelnet::Off, LineTelnet::Inherited}) {
    SocketPair pair;
    int small = 4096;
    setsockopt(pair.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto line = InheritedLine(pair.line, telnet);
    int i = 0;
    while (i < 1000000 && line->Transmit('o')) ++i;
    ASSERT_LT(i, 1000000) << "never refused";
    std::string keys(3 * HostLine::InputCapacity, 'k');
    keys.back() = '\r';
    PeerWrite(pair.peer, keys);
    EXPECT_EQ(ReceiveSome(*line, keys.size()), keys) << "telnet " << static_cast<int>(telnet);
    EXPECT_FALSE(line->Transmit('o')) << "the output is still held";
  }
}

TEST(HostLine, BytesTheDoorCannotTakeYetWaitInTheKernel) {
  SocketPair pair;
  auto line = InheritedLine(pair.line);
  std::string typed(100000, 'k');
  for (size_t i = 0; i < typed.size(); ++i) typed[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(pair.peer, typed.data(), typed.size()), (ssize_t)typed.size());
  LineByte b;
  ASSERT_TRUE(line->Receive(b));
  EXPECT_EQ(b.value, 'a');
  int queued = 0;
  ioctl(pair.line, FIONREAD, &queued);
  EXPECT_GE(queued, static_cast<int>(typed.size() - HostLine::InputCapacity)) << "read ahead of the UART";
  std::string got(1, 'a');
  got += ReceiveSome(*line, typed.size() - 1);
  EXPECT_TRUE(got == typed);
}

TEST(HostLine, TheLineRunsNoFurtherAheadOfTheDoorThanItsWindow) {
  // A paste larger than the door's input ring once overflowed it: the line
  // handed the UART whatever came. Now it stops at ProgramWindow characters
  // the door has not taken; the rest waits in the kernel, and each taken
  // character lets one more through, in order.
  SocketPair pair;
  auto line = InheritedLine(pair.line);
  std::string typed(5000, 'k');
  for (size_t i = 0; i < typed.size(); ++i) typed[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(pair.peer, typed.data(), typed.size()), (ssize_t)typed.size());
  std::string got;
  LineByte b;
  while (line->Receive(b)) got.push_back(static_cast<char>(b.value));
  ASSERT_EQ(got.size(), HostLine::ProgramWindow);
  int queued = 0;
  ioctl(pair.line, FIONREAD, &queued);
  EXPECT_GE(queued, static_cast<int>(typed.size() - HostLine::ProgramWindow - HostLine::InputCapacity));
  line->Taken(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(line->Receive(b));
    got.push_back(static_cast<char>(b.value));
  }
  EXPECT_FALSE(line->Receive(b));
  line->Taken(static_cast<unsigned>(got.size()));
  got += ReceiveSome(*line, typed.size() - got.size());
  EXPECT_TRUE(got == typed);
}

TEST(HostLine, QuietLineIsNotReadUntilTheWaitSaysSo) {
  SocketPair pair;
  auto line = InheritedLine(pair.line);
  LineByte b;
  EXPECT_FALSE(line->Receive(b));  // found the kernel empty: drained
  EXPECT_EQ(line->ReadEvents() & POLLIN, POLLIN) << "watched for the caller's next byte";
  PeerWrite(pair.peer, "z");
  // Not read behind the wait's back ...
  EXPECT_FALSE(line->Receive(b));
  // ... but at once after it.
  WaitOnce(*line, 1000);
  ASSERT_TRUE(line->Receive(b));
  EXPECT_EQ(b.value, 'z');
}

TEST(HostLine, HangUpDropsTheCarrier) {
  struct Case {
    const char* name;
    bool closePeer;  // else: shut the peer's writing side only (end of file)
  };
  for (const Case& c : {Case{"peer closed", true}, Case{"end of file", false}}) {
    SocketPair pair;
    auto line = InheritedLine(pair.line);
    if (c.closePeer) {
      close(pair.peer);
      pair.peer = -1;
    } else {
      shutdown(pair.peer, SHUT_WR);
    }
    WaitOnce(*line, 1000);
    EXPECT_FALSE(line->CarrierPresent()) << c.name;
    LineInputs in = line->Inputs();
    EXPECT_FALSE(in.dcd || in.dsr || in.cts) << c.name;
    EXPECT_EQ(line->ReadFd(), -1) << c.name << ": no longer watched";
    // Output goes nowhere instead of piling up, so the drain at the end finishes.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(line->Transmit('x')) << c.name;
    line->Finish();
    EXPECT_GE(fcntl(pair.line, F_GETFD), 0) << c.name << ": an inherited descriptor stays open";
  }
}

TEST(HostLine, CarrierDroppedByTheHost) {
  SocketPair pair;
  auto line = InheritedLine(pair.line);
  line->DropCarrier();
  EXPECT_FALSE(line->Inputs().dcd);
  LineByte b;
  PeerWrite(pair.peer, "x");
  EXPECT_FALSE(line->Receive(b));
}

TEST(HostLine, DtrHeldDownHangsUpAConnectionTheDoorOwns) {
  // A loopback connection made as the door makes one.
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t size = sizeof address;
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &size);
  std::string failure;
  auto channel = ConnectTcp("127.0.0.1", ntohs(address.sin_port), failure);
  ASSERT_TRUE(channel) << failure;
  int peer = accept(server, nullptr, nullptr);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  getsockopt(channel->ReadFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
  EXPECT_NE(noDelay, 0) << "echo must not wait for the caller's acknowledgement";
  HostLine line(std::move(channel), LineTelnet::Off, LinePacing::Unpaced);

  LineControl on;
  on.dtr = on.rts = on.out2 = true;
  LineControl off = on;
  off.dtr = false;
  // An instant without DTR (the serial layer's loop-back test) is not a hang-up.
  line.Control(on);
  line.Control(off);
  line.Control(on);
  usleep((HostLine::DtrHangUpMs + 100) * 1000);
  EXPECT_TRUE(line.Inputs().dcd);
  EXPECT_TRUE(line.OpenedByDoor());
  // Held down, it is.
  line.Control(off);
  usleep((HostLine::DtrHangUpMs + 100) * 1000);
  EXPECT_FALSE(line.Inputs().dcd);
  EXPECT_EQ(PeerRead(peer, 10, 1000), "") << "the caller sees the connection end";
  char c;
  EXPECT_EQ(read(peer, &c, 1), 0);
  close(peer);
  close(server);
}

TEST(HostLine, TelnetOnASocketTheDoorOwns) {
  SocketPair pair;
  std::string failure;
  auto channel = InheritedDescriptor(pair.line, failure);
  HostLine line(std::move(channel), LineTelnet::Offer, LinePacing::Unpaced);
  EXPECT_EQ(PeerRead(pair.peer, 6), "\xFF\xFB\x01\xFF\xFB\x03") << "WILL ECHO, WILL SGA at connect";
  // Split over two reads of the line: a refusal is answered, Enter is one CR.
  PeerWrite(pair.peer, "a\xFF\xFD");
  EXPECT_EQ(ReceiveSome(line, 1), "a");
  PeerWrite(pair.peer, std::string("\x18" "b\r\0", 4));
  EXPECT_EQ(ReceiveSome(line, 2), "b\r");
  line.Flush();
  EXPECT_EQ(PeerRead(pair.peer, 3), "\xFF\xFC\x18") << "WONT TERMINAL-TYPE";
  TransmitAll(line, "\xFF" "c");
  line.Flush();
  EXPECT_EQ(PeerRead(pair.peer, 3), "\xFF\xFF" "c");
}

TEST(HostLine, TelnetOnAnInheritedSocketDoesNotOfferAgain) {
  SocketPair pair;
  auto line = InheritedLine(pair.line, LineTelnet::Inherited);
  TransmitAll(*line, "\xFF");
  line->Flush();
  EXPECT_EQ(PeerRead(pair.peer, 10), "\xFF\xFF");
}

struct PtyPair {
  int master = -1, slave = -1;
  std::string slavePath;
  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slavePath = ptsname(master);
    slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PtyPair() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

TEST(HostLine, InheritedTerminalIsRawForTheSessionAndRestoredAfter) {
  PtyPair pty;
  termios cooked;
  ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
  ASSERT_TRUE(cooked.c_lflag & ICANON);  // as a BBS's pty comes
  int flagsBefore = fcntl(pty.slave, F_GETFL);
  auto line = InheritedLine(pty.slave);
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flagsBefore);

  termios raw;
  tcgetattr(pty.slave, &raw);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  // ^C and CR arrive as bytes, unechoed; LF leaves as LF.
  PeerWrite(pty.master, "\x03\r");
  EXPECT_EQ(ReceiveSome(*line, 2), "\x03\r");
  TransmitAll(*line, "hi\n");
  line->Flush();
  EXPECT_EQ(PeerRead(pty.master, 3), "hi\n");

  line->Finish();
  termios after;
  tcgetattr(pty.slave, &after);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  EXPECT_EQ(after.c_iflag, cooked.c_iflag);
  EXPECT_EQ(after.c_oflag, cooked.c_oflag);
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flagsBefore);
}

TEST(HostLine, TerminalHangUpDropsTheCarrier) {
  PtyPair pty;
  auto line = InheritedLine(pty.slave);
  close(pty.master);
  pty.master = -1;
  WaitOnce(*line, 1000);
  EXPECT_FALSE(line->CarrierPresent());
}

TEST(HostLine, PseudoTerminalWaitsForItsSlaveAndLinksIt) {
  char dir[] = "/tmp/chimewell-pty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "/com1";
  std::string said;
  int opened = -1;
  StartWait wait;
  wait.say = [&](const std::string& text) { said = text; };
  // The caller's program opens the link while the door waits.
  int checks = 0;
  wait.stop = [&] {
    if (++checks == 3) opened = open(link.c_str(), O_RDWR | O_NOCTTY);
    return false;
  };
  std::string failure;
  auto channel = NewPty(link, wait, failure);
  ASSERT_TRUE(channel) << failure;
  ASSERT_GE(opened, 0);
  EXPECT_GE(checks, 3) << "started before the slave was open";
  char target[128] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_NE(said.find(target), std::string::npos) << said;
  EXPECT_NE(said.find(link), std::string::npos) << said;

  HostLine line(std::move(channel), LineTelnet::Off, LinePacing::Unpaced);
  // Raw both ways, whatever the opener did not set.
  PeerWrite(opened, "\r\x03");
  EXPECT_EQ(ReceiveSome(line, 2), "\r\x03");
  TransmitAll(line, "ok\n");
  line.Flush();
  EXPECT_EQ(PeerRead(opened, 3), "ok\n");

  close(opened);
  WaitOnce(line, 1000);
  EXPECT_FALSE(line.CarrierPresent()) << "the slave closed";
  line.Finish();
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link goes with the pty";
  rmdir(dir);
}

// The end closes the master, which hangs the slave up and throws away what
// it holds: the caller's program, slower than the door, still reads the
// door's last bytes first.
TEST(HostLine, PseudoTerminalsLastBytesReachASlowReader) {
  char dir[] = "/tmp/chimewell-pty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "/com1";
  int opened = -1;
  StartWait wait;
  wait.say = [](const std::string&) {};
  wait.stop = [&] {
    if (opened < 0) opened = open(link.c_str(), O_RDWR | O_NOCTTY);
    return false;
  };
  std::string failure;
  auto channel = NewPty(link, wait, failure);
  ASSERT_TRUE(channel) << failure;
  ASSERT_GE(opened, 0);
  termios modes;
  tcgetattr(opened, &modes);
  cfmakeraw(&modes);
  tcsetattr(opened, TCSANOW, &modes);
  HostLine line(std::move(channel), LineTelnet::Off, LinePacing::Unpaced);
  TransmitAll(line, "goodbye\r\n");
  std::string got;
  std::thread reader([&] {
    usleep(100000);
    got = PeerRead(opened, 9);
  });
  line.Finish();
  reader.join();
  EXPECT_EQ(got, "goodbye\r\n");
  close(opened);
  rmdir(dir);
}

TEST(HostLine, PseudoTerminalRefusesToReplaceAFile) {
  char dir[] = "/tmp/chimewell-pty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/notes";
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  close(fd);
  std::string failure;
  StartWait wait;
  EXPECT_FALSE(NewPty(file, wait, failure));
  EXPECT_NE(failure.find("not a symbolic link"), std::string::npos) << failure;
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  unlink(file.c_str());
  rmdir(dir);
}

TEST(HostLine, ListensOnLoopbackForOneCaller) {
  std::string said;
  int caller = -1;
  StartWait wait;
  wait.say = [&](const std::string& text) { said = text; };
  wait.stop = [&] {
    if (caller < 0) {
      // Connect to the port the message names.
      size_t colon = said.rfind(':');
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(std::stoi(said.substr(colon + 1))));
      caller = socket(AF_INET, SOCK_STREAM, 0);
      connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return false;
  };
  std::string failure;
  auto channel = ListenForCaller("127.0.0.1", 0, wait, failure);
  ASSERT_TRUE(channel) << failure;
  EXPECT_NE(said.find("waiting for a caller on 127.0.0.1:"), std::string::npos) << said;
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  getsockopt(channel->ReadFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
  EXPECT_NE(noDelay, 0);
  HostLine line(std::move(channel), LineTelnet::Offer, LinePacing::Unpaced);
  EXPECT_EQ(PeerRead(caller, 6), "\xFF\xFB\x01\xFF\xFB\x03");
  PeerWrite(caller, "hi");
  EXPECT_EQ(ReceiveSome(line, 2), "hi");
  // A second caller finds nobody listening.
  size_t colon = said.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(said.substr(colon + 1))));
  int second = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(second);
  line.Finish();
  char c;
  EXPECT_EQ(read(caller, &c, 1), 0) << "closed at the end: the door owned it";
  close(caller);
}

TEST(HostLine, StartUpFailuresNameWhatFailed) {
  // A port nobody listens on.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  uint16_t port = ntohs(address.sin_port);
  close(probe);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  address.sin_port = 0;
  bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listening, 1);
  SocketPair connected;

  struct Case {
    const char* name;
    std::function<std::unique_ptr<Channel>(std::string&)> open;
    std::string expected;
  };
  StartWait wait;
  const Case cases[] = {
      {"refused", [&](std::string& f) { return ConnectTcp("127.0.0.1", port, f); },
       "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused"},
      {"closed descriptor", [&](std::string& f) { return InheritedDescriptor(987, f); }, "descriptor 987 is not open"},
      {"one-way pipe end", [&](std::string& f) { return InheritedDescriptor(pipeFds[0], f); },
       "is not open for both reading and writing"},
      {"listening socket as fd", [&](std::string& f) { return InheritedDescriptor(listening, f); },
       "is a listening socket"},
      {"connected socket as listen:fd", [&](std::string& f) { return AcceptOnInherited(connected.line, wait, f); },
       "is not a listening socket"},
      {"address in use", [&](std::string& f) {
         socklen_t s = sizeof address;
         getsockname(listening, reinterpret_cast<sockaddr*>(&address), &s);
         return ListenForCaller("127.0.0.1", ntohs(address.sin_port), wait, f);
       },
       "Address already in use"},
  };
  for (const Case& c : cases) {
    std::string failure;
    EXPECT_FALSE(c.open(failure)) << c.name;
    EXPECT_NE(failure.find(c.expected), std::string::npos) << c.name << ": " << failure;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(listening);
}

TEST(HostLine, AcceptsACallerOnAnInheritedListeningSocket) {
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listening, 1);
  socklen_t size = sizeof address;
  getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
  int flagsBefore = fcntl(listening, F_GETFL);
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  StartWait wait;
  std::string said, failure;
  wait.say = [&](const std::string& text) { said = text; };
  auto channel = AcceptOnInherited(listening, wait, failure);
  ASSERT_TRUE(channel) << failure;
  EXPECT_NE(said.find("waiting for a caller on 127.0.0.1:" + std::to_string(ntohs(address.sin_port))),
            std::string::npos)
      << said;
  HostLine line(std::move(channel), LineTelnet::Off, LinePacing::Unpaced);
  PeerWrite(caller, "k");
  EXPECT_EQ(ReceiveSome(line, 1), "k");
  line.Finish();
  EXPECT_EQ(fcntl(listening, F_GETFL), flagsBefore);
  int listeningStill = 0;
  socklen_t length = sizeof listeningStill;
  getsockopt(listening, SOL_SOCKET, SO_ACCEPTCONN, &listeningStill, &length);
  EXPECT_NE(listeningStill, 0) << "the socket unit's listening socket stays open and listening";
  close(caller);
  close(listening);
}

TEST(HostLine, PacedWhenAskedOrOnADevice) {
  SocketPair pair;
  std::string failure;
  HostLine paced(InheritedDescriptor(pair.line, failure), LineTelnet::Off, LinePacing::Paced);
  EXPECT_TRUE(paced.Paced());
  // Once the caller has gone, what is left falls away at once.
  paced.DropCarrier();
  EXPECT_FALSE(paced.Paced());
}

}  // namespace
}  // namespace platform::host
