#pragma once
// A real serial device as a COM port's line: raw termios whose speed and
// frame follow the UART's divisor and LCR, the modem lines through the
// modem-control ioctls, break through LCR, and the receiver's parity and
// framing errors marked by the kernel (PARMRK) carried into LSR. Hang-up on
// close is turned off, so the caller stays on line when the door hands back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/lines/channel.h"

namespace platform::host {

// The device calls that a pty cannot show (it has no modem lines and keeps
// 8 bits without parity whatever it is told), so that tests can stand in.
class SerialDeviceIo {
 public:
  virtual ~SerialDeviceIo() = default;
  virtual bool SetModes(int fd, const termios& modes);
  // TIOCM_* bits; false when the device has no modem lines.
  virtual bool GetModemLines(int fd, int& bits);
  virtual bool SetModemLines(int fd, int bits, bool on);
  virtual bool SetBreak(int fd, bool on);
};

SerialDeviceIo& SystemSerialDeviceIo();

// Turns the kernel's marked input into characters with their errors:
// FF FF is a data FF, FF 00 00 a break, FF 00 c the character c received
// with a parity error (when parity is checked) or a framing error.
class MarkedInputDecoder {
 public:
  void SetParityChecked(bool checked) { parityChecked_ = checked; }
  // Decodes count raw bytes into out (at most count characters); returns how many.
  size_t Decode(const uint8_t* raw, size_t count, LineByte* out);

 private:
  enum class State : uint8_t { Ground, Mark, MarkZero };
  State state_ = State::Ground;
  bool parityChecked_ = false;
};

// The termios speed for a divisor of the 115200-baud clock: the standard
// rate nearest to 115200 / divisor.
speed_t SpeedForDivisor(uint16_t divisor);

// Opens the device; the UART starts at initialBaud, 8N1.
std::unique_ptr<Channel> OpenSerialDevice(const std::string& path, uint32_t initialBaud, SerialDeviceIo& io,
                                          std::string& failure);

}  // namespace platform::host
