/*
 * Checks the serial line against a pseudo-terminal, whose slave is opened as the device.
 * FakeModemLines records what the channel asks for and passes termios modes on to the pty, so a
 * test can compare the request with what the kernel kept. The tests cover the modem lines, the
 * frame and speed, giving the device back, a device without modem lines, open failures, and the
 * decoder and speed choice on their own.
 */
#include "platform/host/lines/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/lines/host_line.h"
#include "platform/pc/uart_registers.h"

namespace platform::host {
namespace {

// The modem-control calls of a device, stood in for: a pty takes the termios
// calls but has no modem lines.
class FakeModemLines : public SerialDeviceIo {
 public:
  bool SetModes(int fd, const termios& modes) override {
    lastModes = modes;
    return SerialDeviceIo::SetModes(fd, modes);
  }
  bool GetModemLines(int, int& bits) override {
    ++reads;
    bits = inputs;
    return true;
  }
  // Logs one entry per call, such as "+DTR" or "-RTS"; a call naming both lines at once would show
  // as "?".
  bool SetModemLines(int, int bits, bool on) override {
    calls.push_back(std::string(on ? "+" : "-") + (bits == TIOCM_DTR ? "DTR" : bits == TIOCM_RTS ? "RTS" : "?"));
    return true;
  }
  bool SetBreak(int, bool on) override {
    calls.push_back(on ? "break on" : "break off");
    return true;
  }
  termios lastModes{};
  int inputs = 0;
  int reads = 0;
  std::vector<std::string> calls;
};

// Stands for the device: the path is the slave's, and the master stays open until the test ends,
// since closing it would hang the slave up.
struct PtyDevice {
  int master = -1;
  std::string path;
  PtyDevice() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
  }
  ~PtyDevice() { close(master); }
};

std::string Joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& c : calls) out += (out.empty() ? "" : ", ") + c;
  return out;
}

TEST(SerialDevice, ModemLinesThroughTheModemControlCalls) {
  PtyDevice device;
  FakeModemLines io;
  std::string failure;
  auto channel = OpenSerialDevice(device.path, 38400, io, failure);
  ASSERT_TRUE(channel) << failure;
  HostLine line(std::move(channel), LineTelnet::Off, LinePacing::Unpaced);
  EXPECT_TRUE(line.Paced()) << "a device moves bytes at its own rate";

  struct Step {
    const char* name;
    LineControl control;
    const char* calls;  // what reaches the device for this change
  };
  LineControl both;
  // Each control is built from an earlier one with one field changed, so a step shows the call for
  // that field alone.
  both.dtr = both.rts = both.out2 = true;
  LineControl rtsOff = both;
  rtsOff.rts = false;
  LineControl breakOn = rtsOff;
  breakOn.breakOn = true;
  LineControl dtrOff = rtsOff;
  dtrOff.dtr = false;
  // The order matters, as the channel sends just the difference from the step before: "break ends"
  // returns to rtsOff and so gives "break off" and no RTS call.
  const Step steps[] = {
      {"first: both lines set", both, "+DTR, +RTS"},
      {"RTS drops", rtsOff, "-RTS"},
      {"no change", rtsOff, ""},
      {"break", breakOn, "break on"},
      {"break ends", rtsOff, "break off"},
      {"DTR drops (the modem hangs up)", dtrOff, "-DTR"},
  };
  for (const Step& s : steps) {
    io.calls.clear();
    line.Control(s.control);
    EXPECT_EQ(Joined(io.calls), s.calls) << s.name;
  }
  // DTR on a device is the device's: the line itself does not hang up.
  EXPECT_TRUE(line.CarrierPresent());

  struct Inputs {
    int bits;
    LineInputs expected;
  };
  // The expected fields end with ri and then dcd, so TIOCM_CD alone sets the last one.
  const Inputs inputs[] = {
      {0, {}},
      {TIOCM_CD, {false, false, false, true}},
      {TIOCM_CTS | TIOCM_DSR, {true, true, false, false}},
      {TIOCM_RI | TIOCM_CD | TIOCM_CTS | TIOCM_DSR, {true, true, true, true}},
  };
  for (const Inputs& i : inputs) {
    io.inputs = i.bits;
    line.Control(both);  // a change of the outputs reads the inputs afresh
    LineInputs got = line.Inputs();
    EXPECT_EQ(got, i.expected) << "bits " << i.bits;
  }
  // Between changes the lines are read at a bounded rate, not at every look at MSR.
  int before = io.reads;
  for (int i = 0; i < 1000; ++i) line.Inputs();
  // Reads are at least 50 ms apart and one has just been made, so two more allow for a loop taking
  // up to about 150 ms.
  EXPECT_LE(io.reads - before, 2);
}

TEST(SerialDevice, FormatFollowsTheUart) {
  PtyDevice device;
  FakeModemLines io;
  std::string failure;
  auto channel = OpenSerialDevice(device.path, 2400, io, failure);
  ASSERT_TRUE(channel) << failure;
  termios t;
  // Asks the kernel through the channel's own descriptor, so this shows the modes in force and not
  // merely those requested.
  ASSERT_EQ(tcgetattr(channel->ReadFd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400)) << "the rate the UART holds at start";
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_iflag & PARMRK);
  EXPECT_FALSE(t.c_iflag & (IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | ICRNL));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));

  struct Case {
    LineFormat format;
    speed_t speed;
    tcflag_t size, parity;
    bool twoStop;
  };
  // The format's fields are divisor, data bits, parity and stop bits: {12, 7, 2, 1} is 115200 / 12
  // = 9600 baud, 7 bits, even parity and one stop bit.
  const Case cases[] = {
      {{12, 7, 2, 1}, B9600, CS7, PARENB, false},
      {{1, 8, 0, 2}, B115200, CS8, 0, true},
      {{96, 5, 1, 1}, B1200, CS5, PARENB | PARODD, false},
      {{3, 6, 3, 1}, B38400, CS6, PARENB | PARODD | CMSPAR, false},
      {{2, 8, 4, 1}, B57600, CS8, PARENB | CMSPAR, false},
  };
  for (const Case& c : cases) {
    channel->Format(c.format);
    std::string name = "divisor " + std::to_string(c.format.divisor) + ", " + std::to_string(c.format.dataBits) +
                       " bits, parity " + std::to_string(c.format.parity);
    // The rate and the stop bits reach the pty; it keeps 8 bits without
    // parity, so the frame is checked where the door set it.
    tcgetattr(channel->ReadFd(), &t);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << name;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << name;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << name;
    // From here t holds the modes as the channel asked for them, with the size and parity the pty
    // drops.
    t = io.lastModes;
    EXPECT_EQ(cfgetospeed(&t), c.speed) << name;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << name;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << name;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << name;
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0) << name;
  }
  // A divisor of 0 leaves the rate as it was.
  channel->Format({0, 8, 0, 1});
  tcgetattr(channel->ReadFd(), &t);
  // B57600 comes from the last case above, divisor 2.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
}

TEST(SerialDevice, GivenBackWithoutHangUpOnClose) {
  PtyDevice device;
  // A second descriptor on the slave lets the test read the modes after the channel has finished.
  int keep = open(device.path.c_str(), O_RDWR | O_NOCTTY);
  termios original;
  tcgetattr(keep, &original);
  // HUPCL is set beforehand, so finding it cleared at the end shows that Finish did not simply
  // restore the old modes.
  original.c_cflag |= HUPCL;
  tcsetattr(keep, TCSANOW, &original);
  FakeModemLines io;
  std::string failure;
  auto channel = OpenSerialDevice(device.path, 38400, io, failure);
  ASSERT_TRUE(channel) << failure;
  LineControl breakOn;
  breakOn.dtr = breakOn.rts = breakOn.breakOn = true;
  channel->Control(breakOn);
  // Drops the calls made by Control, leaving those of Finish; DTR and RTS must not be among them.
  io.calls.clear();
  channel->Finish();
  EXPECT_EQ(Joined(io.calls), "break off") << "a break is not left on the line";
  termios after;
  tcgetattr(keep, &after);
  EXPECT_FALSE(after.c_cflag & HUPCL);
  EXPECT_EQ(after.c_lflag, original.c_lflag) << "the device's other modes are put back";
  EXPECT_EQ(after.c_iflag, original.c_iflag);
  close(keep);
}

TEST(SerialDevice, WithoutModemLinesTheCarrierIsTheDevicesPresence) {
  // A pty standing in for a device: the real calls find no modem lines.
  PtyDevice device;
  std::string failure;
  auto channel = OpenSerialDevice(device.path, 38400, SystemSerialDeviceIo(), failure);
  ASSERT_TRUE(channel) << failure;
  HostLine line(std::move(channel), LineTelnet::Off, LinePacing::Unpaced);
  // TIOCMGET fails on a pty, so the channel offers no inputs, and the line is expected to show
  // DCD, DSR and CTS as on.
  LineInputs in = line.Inputs();
  EXPECT_TRUE(in.dcd && in.dsr && in.cts);
  // Data both ways, a data FF included (the kernel marks it, the line unmarks it).
  ASSERT_EQ(write(device.master, "a\xFF" "b", 3), 3);
  std::string got;
  // The three bytes may come in several reads, so this polls up to 100 times for 20 ms, about 2
  // seconds, and stops once all are in.
  for (int i = 0; i < 100 && got.size() < 3; ++i) {
    LineByte b;
    pollfd p{line.ReadFd(), line.ReadEvents(), 0};
    if (poll(&p, 1, 20) > 0) line.ReadWoken(p.revents);
    while (line.Receive(b)) {
      EXPECT_EQ(b.errors, 0);
      got.push_back(static_cast<char>(b.value));
    }
  }
  // The literal is split because \xFFb would be read as one hex escape.
  EXPECT_EQ(got, "a\xFF" "b");
  line.Transmit('z');
  line.Flush();
  char c = 0;
  pollfd p{device.master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_EQ(read(device.master, &c, 1), 1);
  EXPECT_EQ(c, 'z');
}

TEST(SerialDevice, OpenFailuresNameTheDevice) {
  std::string failure;
  FakeModemLines io;
  EXPECT_FALSE(OpenSerialDevice("/dev/no-such-tty", 38400, io, failure));
  EXPECT_EQ(failure, "cannot open /dev/no-such-tty: No such file or directory");
  // /dev/null can be opened, so this reaches the terminal check rather than the open error.
  EXPECT_FALSE(OpenSerialDevice("/dev/null", 38400, io, failure));
  EXPECT_EQ(failure, "/dev/null is not a serial device");
}

TEST(MarkedInputDecoder, ErrorsAndBreaksBecomeLineStatus) {
  struct Case {
    const char* name;
    std::string raw;
    bool parity;
    std::vector<LineByte> expected;
  };
  // Raw strings holding a NUL are given their length, as the text would otherwise end at the NUL.
  const Case cases[] = {
      {"plain", "ab", false, {{'a', 0}, {'b', 0}}},
      {"data FF", "\xFF\xFF", false, {{0xFF, 0}}},
      {"break", std::string("\xFF\0\0", 3), false, {{0, uart::LsrBreak}}},
      {"framing error", std::string("\xFF\0x", 3), false, {{'x', uart::LsrFramingError}}},
      {"parity error", std::string("\xFF\0x", 3), true, {{'x', uart::LsrParityError}}},
      {"mixed", std::string("a\xFF\xFF\xFF\0\0b", 7), false, {{'a', 0}, {0xFF, 0}, {0, uart::LsrBreak}, {'b', 0}}},
      {"NUL data", std::string("\0", 1), false, {{0, 0}}},
  };
  for (const Case& c : cases) {
    // Whole, and cut at every offset: reads split the marks anywhere.
    for (size_t cut = 0; cut <= c.raw.size(); ++cut) {
      // A fresh decoder for each cut keeps a half-read mark from leaking into the next. Cutting FF
      // 00 78 after two bytes gives nothing from the first call and 'x' with its error from the
      // second.
      MarkedInputDecoder decoder;
      decoder.SetParityChecked(c.parity);
      std::vector<LineByte> got(c.raw.size() + 1);
      const uint8_t* raw = reinterpret_cast<const uint8_t*>(c.raw.data());
      size_t n = decoder.Decode(raw, cut, got.data());
      n += decoder.Decode(raw + cut, c.raw.size() - cut, got.data() + n);
      ASSERT_EQ(n, c.expected.size()) << c.name << " cut at " << cut;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(got[i].value, c.expected[i].value) << c.name << " cut at " << cut << " #" << i;
        EXPECT_EQ(got[i].errors, c.expected[i].errors) << c.name << " cut at " << cut << " #" << i;
      }
    }
  }
}

TEST(SerialDevice, SpeedOfEachDivisor) {
  struct Case {
    uint16_t divisor;
    speed_t speed;
  };
  // 1047 gives 110.03 baud and 857 gives 134.42, each close to the rate expected; 65535 gives
  // under 2 baud, and 50 is the lowest rate in the table.
  for (const Case& c : {Case{1, B115200}, Case{2, B57600}, Case{3, B38400}, Case{6, B19200}, Case{12, B9600},
                        Case{48, B2400}, Case{384, B300}, Case{1047, B110}, Case{857, B134}, Case{2304, B50},
                        Case{7, B19200} /* 16457 baud: the nearest */, Case{65535, B50}})
    EXPECT_EQ(SpeedForDivisor(c.divisor), c.speed) << "divisor " << c.divisor;
}

}  // namespace
}  // namespace platform::host
