#pragma once
// A host channel: the descriptors that carry one COM port's line, how its
// carrier shows, and what must be given back at the end. Channels move bytes
// only; the UART's side (buffers, telnet, pacing) is the host line's job.
//
// Nothing here blocks once the session runs: reads and writes take what the
// kernel has or has room for now. A descriptor inherited from the BBS keeps
// its file status flags (the BBS shares them), is never shut down and is left
// open at the end.

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pc/uart_line.h"

namespace platform::host {

// A transfer's outcome: bytes moved (maybe none now), or the far end is gone.
struct Transfer {
  size_t count = 0;
  bool gone = false;
};

class Channel {
 public:
  virtual ~Channel() = default;

  // The descriptors to watch; equal for most channels, -1 when closed.
  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }
  // Events watched on the read descriptor besides POLLIN, so that a hang-up
  // shows even while the line reads nothing.
  virtual short HangupEvents() const { return 0; }

  // Received characters, up to max; a serial device marks those that came
  // with a parity or framing error, or a break.
  virtual Transfer Read(LineByte* bytes, size_t max);
  virtual Transfer Write(const uint8_t* bytes, size_t count);

  // The modem lines of a device that has them; false when the channel has
  // none and the line shows its carrier on DCD, DSR and CTS instead.
  virtual bool ModemInputs(LineInputs&) { return false; }
  // The modem inputs are only known by reading them (a serial device's
  // driver wakes no wait when DCD drops): the door's wait ends at each tick,
  // as its carrier check expects.
  virtual bool PolledModemInputs() const { return false; }
  virtual void Control(const LineControl&) {}
  virtual void Format(const LineFormat&) {}
  // A device paces bytes at its own rate; a socket, pipe or pty does not.
  virtual bool NaturallyPaced() const { return false; }

  // DTR stayed down: a connection the door owns is closed; anything else is
  // left alone but no longer used.
  virtual void HangUp();
  // The session is over: modes and flags put back, owned descriptors closed.
  // Runs once; later calls do nothing.
  virtual void Finish();

  // What the line is, for messages: "127.0.0.1:2323", "/dev/pts/4", "fd 3".
  const std::string& Description() const { return description_; }

 protected:
  // Reads and writes through descriptors in non-blocking fashion: a socket
  // with MSG_DONTWAIT (its flags are never touched), anything else through a
  // descriptor of its own opened non-blocking, or with O_NONBLOCK set for the
  // session and cleared again at the end.
  void Adopt(int readFd, int writeFd, bool owned);
  // Puts a terminal descriptor in raw mode for the session.
  void MakeRaw(int fd);

  std::string description_;
  int readFd_ = -1, writeFd_ = -1;

 private:
  int Prepare(int fd, int accessMode, bool& socket);

  bool readSocket_ = false, writeSocket_ = false;

  bool owned_ = false;  // readFd_/writeFd_ are closed at the end
  bool finished_ = false;
  // Descriptors opened anew for non-blocking use, closed at the end.
  int ownRead_ = -1, ownWrite_ = -1;
  // Inherited descriptors whose O_NONBLOCK was set for the session.
  int flaggedFds_[2] = {-1, -1};
  int flaggedCount_ = 0;
  // A terminal's modes as found, put back at the end.
  int rawFd_ = -1;
  termios savedModes_{};
};

// Waiting before start-up (a caller to connect, a pty to be opened): the
// wait ends early when stop answers true. wakeFd, when not -1, is watched
// too (a signal's wake pipe). say tells the sysop what the door waits for.
struct StartWait {
  std::function<bool()> stop = [] { return false; };
  int wakeFd = -1;
  std::function<void(const std::string&)> say = [](const std::string&) {};
};

// Each returns nullptr and sets failure (the reason, for the start-up
// message) when the channel cannot be had.
std::unique_ptr<Channel> ConnectTcp(const std::string& host, uint16_t port, std::string& failure);
std::unique_ptr<Channel> ListenForCaller(const std::string& host, uint16_t port, const StartWait& wait,
                                         std::string& failure);
std::unique_ptr<Channel> AcceptOnInherited(int listenFd, const StartWait& wait, std::string& failure);
std::unique_ptr<Channel> InheritedDescriptor(int fd, std::string& failure);
std::unique_ptr<Channel> StandardInputOutput(std::string& failure);
std::unique_ptr<Channel> NewPty(const std::string& link, const StartWait& wait, std::string& failure);

}  // namespace platform::host
