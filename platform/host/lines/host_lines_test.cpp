/*
 * Runs the opening, wiring and closing of COM port lines against real descriptors, with settings
 * fed from a map in place of the process environment. Socket pairs stand for inherited
 * connections: the setting names one end, and the test plays the caller on the other. The first
 * test follows a successful opening through output, session state and loss of carrier. The others
 * check how opening fails: which port is named, the reason given, and what had been opened by
 * then.
 */
#include "platform/host/lines/host_lines.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

namespace platform::host {
namespace {

// The function from Get holds a pointer to this object, so the object must outlive it. A name not
// in the map gives an empty string, which Open takes as no card in that slot.
struct Environment {
  std::map<std::string, std::string> values;
  std::function<std::string(const char*)> Get() {
    return [this](const char* name) {
      auto it = values.find(name);
      return it == values.end() ? std::string() : it->second;
    };
  }
};

// Declared ahead of the HostLines in a test, a Pair is destroyed after it, so the lines finish
// while both ends are still open here.
struct Pair {
  int line, peer;
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    line = fds[0];
    peer = fds[1];
  }
  ~Pair() {
    close(line);
    close(peer);
  }
};

// The options bring their own leading comma: descriptor 5 with ",telnet" gives "fd:5,telnet".
std::string Fd(int fd, const char* options = "") { return "fd:" + std::to_string(fd) + options; }

TEST(HostLines, EachSetPortGetsItsLine) {
  Pair a, b;
  Environment env;
  env.values["CHIMEWELL_COM2"] = Fd(a.line, ",telnet,charset=cp437");
  env.values["CHIMEWELL_COM4"] = Fd(b.line, ",paced,uart=16450");
  env.values["CHIMEWELL_COM3"] = "";  // set but empty: no card, as unset
  HostLines lines;
  LineFailure failure;
  ASSERT_TRUE(lines.Open(env.Get(), StartWait{}, failure)) << failure.text;
  for (int com : {1, 3, 5, 6, 7, 8}) EXPECT_EQ(lines.Line(com), nullptr) << com;
  ASSERT_NE(lines.Line(2), nullptr);
  ASSERT_NE(lines.Line(4), nullptr);
  EXPECT_TRUE(lines.Setting(2)->telnet);
  EXPECT_EQ(lines.Setting(4)->uart, LineUart::Uart16450);
  EXPECT_TRUE(lines.Line(4)->Paced());
  EXPECT_FALSE(lines.Line(2)->Paced());
  EXPECT_TRUE(lines.UsesDescriptor(a.line));
  EXPECT_FALSE(lines.UsesDescriptor(STDIN_FILENO));

  // telnet on an inherited descriptor: nothing offered, but 0xFF escaped.
  pollfd p{a.peer, POLLIN, 0};
  // A result of 0 means 50 ms passed with nothing to read, so opening the line sent the caller no
  // telnet negotiation.
  EXPECT_EQ(poll(&p, 1, 50), 0);
  lines.Line(2)->Transmit(0xFF);
  // What a line has gathered must be written out first, or the blocking read below could wait
  // forever.
  lines.Flush();
  char got[4] = {};
  // FFh is telnet's command byte, so as data it is sent doubled: one byte from the door, two on
  // the wire.
  EXPECT_EQ(read(a.peer, got, sizeof got), 2);

  EXPECT_FALSE(lines.RemoteSession()) << "the door has not opened a port";
  LineControl open;
  open.dtr = open.rts = open.out2 = true;
  // One opened port is enough for a remote session; COM2 stays unopened.
  lines.Line(4)->Control(open);
  EXPECT_TRUE(lines.RemoteSession());
  lines.DropCarrier();
  EXPECT_FALSE(lines.Line(2)->Inputs().dcd);
  EXPECT_FALSE(lines.Line(4)->Inputs().dcd);
}

TEST(HostLines, FirstFailureStopsTheOpening) {
  Pair a;
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    LineFailure expected;
    // Tells the passes of Open apart. Malformed values and address clashes are found before any
    // channel is opened, so COM1 has no line; a descriptor clash shows up only when the later
    // port's turn comes, and COM1 keeps its line.
    bool com1Opened;
  };
  // A UART takes eight ports from its base. 3FCh lies within COM1's 3F8h to 3FFh; 1Ch reaches 23h
  // and so covers 20h and 21h; 3D8h reaches 3DFh and covers 3DAh. Stdio claims descriptors 0 and
  // 1, hence the clash with fd:1.
  const Case cases[] = {
      {"malformed: nothing is opened, not even the ports before it",
       {{"CHIMEWELL_COM1", Fd(a.line)}, {"CHIMEWELL_COM3", "telnet:23"}, {"CHIMEWELL_COM4", "stdio"}},
       {"CHIMEWELL_COM3", "telnet:23", true, LineChannelForms},
       false},
      {"bad option",
       {{"CHIMEWELL_COM1", Fd(a.line, ",irq=16")}},
       {"CHIMEWELL_COM1", Fd(a.line, ",irq=16"), true, LineOptionForms},
       false},
      {"an option of a later port",
       {{"CHIMEWELL_COM1", Fd(a.line)}, {"CHIMEWELL_COM5", "stdio,uart=8251"}},
       {"CHIMEWELL_COM5", "stdio,uart=8251", true, LineOptionForms},
       false},
      {"one descriptor for two ports",
       {{"CHIMEWELL_COM1", Fd(a.line)}, {"CHIMEWELL_COM2", Fd(a.line, ",telnet")}},
       {"CHIMEWELL_COM2", Fd(a.line, ",telnet"), false,
        "descriptor " + std::to_string(a.line) + " is already the line of COM1"},
       true},
      {"standard output twice",
       {{"CHIMEWELL_COM1", "stdio"}, {"CHIMEWELL_COM2", "fd:1"}},
       {"CHIMEWELL_COM2", "fd:1", false, "descriptor 1 is already the line of COM1"},
       true},
      {"two ports at one base: the second once replaced the first",
       {{"CHIMEWELL_COM1", Fd(a.line, ",base=2F8")}, {"CHIMEWELL_COM2", "stdio"}},
       {"CHIMEWELL_COM2", "stdio", false,
        "COM2's UART at 2F8h would take the ports of COM1's at 2F8h; give one of them another base="},
       false},
      {"a base among another UART's ports",
       {{"CHIMEWELL_COM1", Fd(a.line)}, {"CHIMEWELL_COM6", "stdio,base=3FC"}},
       {"CHIMEWELL_COM6", "stdio,base=3FC", false,
        "COM6's UART at 3FCh would take the ports of COM1's at 3F8h; give one of them another base="},
       false},
      {"a UART over the interrupt controller's ports",
       {{"CHIMEWELL_COM2", "stdio,base=1C"}},
       {"CHIMEWELL_COM2", "stdio,base=1C", false,
        "COM2's UART at 1Ch would take the ports of the first interrupt controller (20h, 21h)"},
       false},
      {"a UART over the display's status port",
       {{"CHIMEWELL_COM5", "stdio,base=3D8"}},
       {"CHIMEWELL_COM5", "stdio,base=3D8", false, "COM5's UART at 3D8h would take the ports of the display's status port (3DAh)"},
       false},
      {"a descriptor not open",
       {{"CHIMEWELL_COM8", "fd:999"}},
       {"CHIMEWELL_COM8", "fd:999", false, "descriptor 999 is not open"},
       false},
  };
  for (const Case& c : cases) {
    Environment env;
    env.values = c.values;
    // Made anew for each case: its destructor finishes the lines before the next case uses the
    // same descriptor again.
    HostLines lines;
    LineFailure failure;
    EXPECT_FALSE(lines.Open(env.Get(), StartWait{}, failure)) << c.name;
    EXPECT_EQ(failure.name, c.expected.name) << c.name;
    EXPECT_EQ(failure.value, c.expected.value) << c.name;
    EXPECT_EQ(failure.malformed, c.expected.malformed) << c.name;
    EXPECT_EQ(failure.text, c.expected.text) << c.name;
    EXPECT_EQ(lines.Line(1) != nullptr, c.com1Opened) << c.name;
    EXPECT_EQ(lines.Line(4), nullptr) << c.name << ": nothing after the failure is opened";
  }
}

TEST(HostLines, WaitingMessagesNameThePort) {
  Environment env;
  env.values["CHIMEWELL_COM3"] = "pty";
  std::string said;
  StartWait wait;
  // Each message replaces the one before, so the check below sees the last one said.
  wait.say = [&](const std::string& text) { said = text; };
  // The sysop gives up before anybody opens it.
  wait.stop = [] { return true; };
  HostLines lines;
  LineFailure failure;
  EXPECT_FALSE(lines.Open(env.Get(), wait, failure));
  // Searching backwards from position 0 can match only at the start, which leaves the terminal's
  // number free to vary. Open puts the "COM3: " in front.
  EXPECT_EQ(said.rfind("COM3: pseudo-terminal /dev/pts/", 0), 0u) << said;
  EXPECT_EQ(failure.name, "CHIMEWELL_COM3");
}

}  // namespace
}  // namespace platform::host
