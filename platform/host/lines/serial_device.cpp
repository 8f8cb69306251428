/*
 * Drives a serial device through termios and the modem-control ioctls. OpenSerialDevice checks the
 * path, hands the device's modes to a SerialChannel and sets the first format. From then on Format
 * turns the UART's settings into termios modes and tells the decoder whether parity is checked,
 * Read passes incoming bytes through that decoder, and Control sends changed output lines. Finish
 * puts the saved modes back, and must do so before Channel::Finish ends the channel.
 */
#include "platform/host/lines/serial_device.h"
#include "platform/host/monotonic.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/pc/uart_registers.h"

namespace platform::host {

bool SerialDeviceIo::SetModes(int fd, const termios& modes) { return tcsetattr(fd, TCSANOW, &modes) == 0; }

bool SerialDeviceIo::GetModemLines(int fd, int& bits) { return ioctl(fd, TIOCMGET, &bits) == 0; }

bool SerialDeviceIo::SetModemLines(int fd, int bits, bool on) {
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool SerialDeviceIo::SetBreak(int fd, bool on) { return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

SerialDeviceIo& SystemSerialDeviceIo() {
  static SerialDeviceIo io;
  return io;
}

// state_ outlives the call, so a mark cut by the end of a read is finished by the next one: FF 00
// in one read and 78 in the next still give one 'x' with its error.
size_t MarkedInputDecoder::Decode(const uint8_t* raw, size_t count, LineByte* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = raw[i];
    switch (state_) {
      case State::Ground:
        if (b == 0xFF)
          state_ = State::Mark;
        else
          out[n++] = LineByte{b, 0};
        break;
      case State::Mark:
        if (b == 0x00) {
          state_ = State::MarkZero;
        } else {
          // FF FF, or an unmarked FF (the kernel marks every FF it passes).
          out[n++] = LineByte{0xFF, 0};
          state_ = State::Ground;
          if (b != 0xFF) out[n++] = LineByte{b, 0};
        }
        break;
      case State::MarkZero:
        // The mark does not say which error it was: with parity checked, a framing error is
        // reported as a parity error too. A NUL received with an error looks the same as a break.
        if (b == 0x00)
          out[n++] = LineByte{0, uart::LsrBreak};
        else
          out[n++] = LineByte{b, parityChecked_ ? uart::LsrParityError : uart::LsrFramingError};
        state_ = State::Ground;
        break;
    }
  }
  return n;
}

speed_t SpeedForDivisor(uint16_t divisor) {
  struct Rate {
    uint32_t baud;
    speed_t speed;
  };
  static const Rate rates[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
                               {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
                               {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                               {57600, B57600}, {115200, B115200}};
  double baud = 115200.0 / (divisor == 0 ? 1 : divisor);
  const Rate* best = &rates[0];
  double bestRatio = 1e9;
  for (const Rate& r : rates) {
    // Nearest by ratio: 110 and 134.5 baud come out of their divisors inexactly.
    double ratio = baud > r.baud ? baud / r.baud : r.baud / baud;
    // Either way round the ratio is at least 1, and the smallest wins. Divisor 7 gives about 16457
    // baud: 1.17 from 19200 but 1.71 from 9600, so B19200.
    if (ratio < bestRatio) {
      bestRatio = ratio;
      best = &r;
    }
  }
  return best->speed;
}

namespace {

// The modem lines are read at most this often; the door looks at MSR far
// more often than a line can change meaningfully.
constexpr uint64_t ModemReadMs = 50;

// Rounds to the nearest divisor: 38400 gives (115200 + 19200) / 38400 = 3. A baud of 0 also gives
// 3, and one above 230400 gives 0, for which Format leaves the speed alone.
uint16_t DivisorFor(uint32_t baud) { return static_cast<uint16_t>(baud == 0 ? 3 : (115200 + baud / 2) / baud); }

class SerialChannel : public Channel {
 public:
  SerialChannel(int fd, const std::string& path, const termios& original, SerialDeviceIo& io)
      : io_(io), original_(original) {
    description_ = path;
    Adopt(fd, fd, true);
  }
  // Called here since a base destructor no longer reaches this override, and Finish needs io_ and
  // original_; io must therefore outlive the channel.
  ~SerialChannel() override { Finish(); }

  bool NaturallyPaced() const override { return true; }

  Transfer Read(LineByte* bytes, size_t max) override {
    LineByte plain[256];
    if (max > 256) max = 256;
    Transfer t = Channel::Read(plain, max);
    uint8_t raw[256];
    for (size_t i = 0; i < t.count; ++i) raw[i] = plain[i].value;
    // Marks take up bytes, so the count can shrink here: FF 00 00 becomes one character, and a
    // lone FF at the end of the read gives none yet.
    t.count = decoder_.Decode(raw, t.count, bytes);
    return t;
  }

  bool PolledModemInputs() const override { return haveModemLines_; }

  bool ModemInputs(LineInputs& inputs) override {
    if (!haveModemLines_) return false;
    uint64_t now = CoarseMonotonicMs();
    // After a read at 1000 ms, looks up to 1049 ms get the kept inputs_ and one at 1050 asks the
    // device again. Control clears readOnce_ to force a fresh read.
    if (!readOnce_ || now - readMs_ >= ModemReadMs) {
      int bits = 0;
      if (!io_.GetModemLines(ReadFd(), bits)) {
        haveModemLines_ = false;  // a device without them (a pty standing in)
        return false;
      }
      readOnce_ = true;
      readMs_ = now;
      inputs_.cts = bits & TIOCM_CTS;
      inputs_.dsr = bits & TIOCM_DSR;
      inputs_.ri = bits & TIOCM_RI;
      inputs_.dcd = bits & TIOCM_CD;
    }
    inputs = inputs_;
    return true;
  }

  void Control(const LineControl& control) override {
    if (ReadFd() < 0) return;
    // The first call sends DTR and RTS whatever they are, as the device's state is not known yet;
    // later calls send just what differs from control_.
    if (!controlled_ || control.dtr != control_.dtr) io_.SetModemLines(ReadFd(), TIOCM_DTR, control.dtr);
    if (!controlled_ || control.rts != control_.rts) io_.SetModemLines(ReadFd(), TIOCM_RTS, control.rts);
    // Before the first call the break counts as off, so a first control without a break sends
    // nothing for it.
    if (control.breakOn != (controlled_ && control_.breakOn)) io_.SetBreak(ReadFd(), control.breakOn);
    control_ = control;
    controlled_ = true;
    readOnce_ = false;  // a loop-back plug or a modem may answer at once
  }

  void Format(const LineFormat& format) override {
    termios modes;
    if (ReadFd() < 0 || tcgetattr(ReadFd(), &modes) != 0) return;
    cfmakeraw(&modes);
    // CLOCAL: DCD is the door's to read, so its drop must not hang up the
    // device under the BBS; no HUPCL: closing keeps the caller on line.
    modes.c_cflag |= CREAD | CLOCAL;
    modes.c_cflag &= static_cast<tcflag_t>(~(HUPCL | CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR));
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Out-of-range sizes are clamped before indexing: 3 picks CS5, 9 picks CS8.
    modes.c_cflag |= sizes[(format.dataBits < 5 ? 5 : format.dataBits > 8 ? 8 : format.dataBits) - 5];
    if (format.stopBits == 2) modes.c_cflag |= CSTOPB;
    // 1 is odd, 2 even, 3 mark and 4 space parity: with CMSPAR the parity bit is fixed, at 1 with
    // PARODD and at 0 without.
    switch (format.parity) {
      case 1: modes.c_cflag |= PARENB | PARODD; break;
      case 2: modes.c_cflag |= PARENB; break;
      case 3: modes.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case 4: modes.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    // Errors and breaks come marked in the data instead of being dropped or
    // raising signals; a data FF comes doubled.
    modes.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INPCK | IXON | IXOFF | IXANY));
    modes.c_iflag |= PARMRK;
    if (format.parity != 0) modes.c_iflag |= INPCK;
    decoder_.SetParityChecked(format.parity != 0);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (format.divisor != 0) {
      speed_t speed = SpeedForDivisor(format.divisor);
      cfsetispeed(&modes, speed);
      cfsetospeed(&modes, speed);
    }
    io_.SetModes(ReadFd(), modes);
  }

  void Finish() override {
    if (ReadFd() >= 0) {
      if (controlled_ && control_.breakOn) io_.SetBreak(ReadFd(), false);
      // The modes the device had, but never hang-up on close.
      termios back = original_;
      back.c_cflag &= static_cast<tcflag_t>(~HUPCL);
      io_.SetModes(ReadFd(), back);
    }
    Channel::Finish();
  }

 private:
  SerialDeviceIo& io_;
  termios original_;
  MarkedInputDecoder decoder_;
  bool haveModemLines_ = true, readOnce_ = false;
  uint64_t readMs_ = 0;
  LineInputs inputs_;
  LineControl control_;
  bool controlled_ = false;
};

}  // namespace

std::unique_ptr<Channel> OpenSerialDevice(const std::string& path, uint32_t initialBaud, SerialDeviceIo& io,
                                          std::string& failure) {
  // Non-blocking: the open must not wait for DCD.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios original;
  // A path such as /dev/null opens but is no terminal. No channel holds fd yet, so it is closed
  // here.
  if (isatty(fd) != 1 || tcgetattr(fd, &original) != 0) {
    failure = path + " is not a serial device";
    close(fd);
    return nullptr;
  }
  // original is read before Format changes anything, so Finish has the device's own modes to
  // restore.
  auto channel = std::make_unique<SerialChannel>(fd, path, original, io);
  LineFormat format;
  format.divisor = DivisorFor(initialBaud);
  channel->Format(format);
  return channel;
}

}  // namespace platform::host
