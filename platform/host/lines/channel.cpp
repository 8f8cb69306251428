/*
 * Carries a line's bytes over file descriptors without blocking, and leaves inherited ones as they
 * were found. The factories at the end check the descriptors and build a channel, whose
 * constructor adopts them and puts a terminal in raw mode. Read and Write then report bytes moved
 * or a lost far end, telling that apart from having nothing to move now. Whatever set-up changed
 * or opened is recorded in fields, and Finish works from those, so each change has to be recorded
 * as it is made.
 */
#include "platform/host/lines/channel.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform::host {

namespace {

constexpr size_t ReadChunk = 256;

// EAGAIN is left out on purpose: it only means no data or no room now, and counting it would drop
// a live caller.
bool GoneError(int error) {
  return error == EIO || error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT ||
         error == EHOSTUNREACH || error == ENETUNREACH || error == EBADF || error == ENXIO;
}

// Only a master answers this request, so its success is the test and the number is discarded.
bool IsPtyMaster(int fd) {
  unsigned int number = 0;
  return ioctl(fd, TIOCGPTN, &number) == 0;
}

}  // namespace

// Returns the descriptor to use. A result other than fd was opened here, which is how Adopt knows
// it must be closed later.
int Channel::Prepare(int fd, int accessMode, bool& socket) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fd;
  socket = S_ISSOCK(st.st_mode);
  if (socket) return fd;  // MSG_DONTWAIT per call; its flags stay as they are
  int flags = fcntl(fd, F_GETFL);
  // Not recorded, so Finish won't clear a flag that was already there. When two descriptors share
  // one description, the second stops here and the single recorded entry restores both.
  if (flags >= 0 && (flags & O_NONBLOCK)) return fd;
  // A terminal or a pipe opened anew is a file description of our own, so
  // its non-blocking flag is not the BBS's. A pty master cannot be: opening
  // its path makes a new pseudo-terminal.
  if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd) == 1 && !IsPtyMaster(fd))) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // O_NOCTTY keeps the terminal from becoming the door's controlling terminal. If the open
    // fails, the shared flag is set below instead.
    int own = open(path.c_str(), accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) return own;
  }
  if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && flaggedCount_ < 2)
    flaggedFds_[flaggedCount_++] = fd;
  return fd;
}

// Owned descriptors are taken as they are, so one that is not a socket must already be
// non-blocking.
void Channel::Adopt(int readFd, int writeFd, bool owned) {
  owned_ = owned;
  if (owned) {
    readFd_ = readFd;
    writeFd_ = writeFd;
    struct stat st;
    readSocket_ = writeSocket_ = fstat(readFd, &st) == 0 && S_ISSOCK(st.st_mode);
    return;
  }
  if (readFd == writeFd) {
    readFd_ = writeFd_ = Prepare(readFd, O_RDWR, readSocket_);
    writeSocket_ = readSocket_;
    // Recorded on the read side only, so the one descriptor is closed once.
    if (readFd_ != readFd) ownRead_ = readFd_;
    return;
  }
  readFd_ = Prepare(readFd, O_RDONLY, readSocket_);
  if (readFd_ != readFd) ownRead_ = readFd_;
  writeFd_ = Prepare(writeFd, O_WRONLY, writeSocket_);
  if (writeFd_ != writeFd) ownWrite_ = writeFd_;
}

void Channel::MakeRaw(int fd) {
  // The first terminal wins. With input and output on the same one, a second pass would save the
  // raw modes over the caller's originals.
  if (rawFd_ >= 0 || isatty(fd) != 1 || tcgetattr(fd, &savedModes_) != 0) return;
  termios raw = savedModes_;
  // The caller's bytes as sent: no echo, no line editing, no signals from
  // ^C, no CR→LF; the door's bytes as written: no LF→CR LF.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | INPCK | PARMRK));
  raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
  raw.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
  raw.c_cflag |= CS8;
  // With a minimum of 0, an idle terminal could return 0 bytes, which Read takes for a hang-up.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: what the caller typed ahead stays queued.
  if (tcsetattr(fd, TCSANOW, &raw) == 0) rawFd_ = fd;
}

Transfer Channel::Read(LineByte* bytes, size_t max) {
  Transfer t;
  if (readFd_ < 0) return t;
  uint8_t raw[ReadChunk];
  if (max > ReadChunk) max = ReadChunk;
  for (;;) {
    ssize_t n = readSocket_ ? recv(readFd_, raw, max, MSG_DONTWAIT) : read(readFd_, raw, max);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) bytes[i] = LineByte{raw[i], 0};
      t.count = static_cast<size_t>(n);
    } else if (n == 0) {
      // A request for 0 bytes also returns 0, and that says nothing about the far end.
      t.gone = max > 0;  // end of file: the far end hung up
    } else if (errno == EINTR) {
      continue;
    } else {
      t.gone = GoneError(errno);
    }
    return t;
  }
}

Transfer Channel::Write(const uint8_t* bytes, size_t count) {
  Transfer t;
  if (writeFd_ < 0 || count == 0) return t;
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE, handled below, instead of a SIGPIPE. A short
    // count is normal; the caller keeps the rest.
    ssize_t n = writeSocket_ ? send(writeFd_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL) : write(writeFd_, bytes, count);
    if (n >= 0) {
      t.count = static_cast<size_t>(n);
    } else if (errno == EINTR) {
      continue;
    } else {
      t.gone = GoneError(errno);
    }
    return t;
  }
}

void Channel::HangUp() {
  if (owned_) Finish();
}

void Channel::Finish() {
  // Both an explicit call and the destructor come here; a second close could hit a number since
  // reused.
  if (finished_) return;
  finished_ = true;
  // Must come before the closes, since rawFd_ may be the descriptor held in ownRead_ or ownWrite_.
  if (rawFd_ >= 0) tcsetattr(rawFd_, TCSANOW, &savedModes_);
  for (int i = 0; i < flaggedCount_; ++i) {
    // Read afresh, so other flags changed during the session survive.
    int flags = fcntl(flaggedFds_[i], F_GETFL);
    if (flags >= 0) fcntl(flaggedFds_[i], F_SETFL, flags & ~O_NONBLOCK);
  }
  if (ownRead_ >= 0) close(ownRead_);
  if (ownWrite_ >= 0) close(ownWrite_);
  if (owned_) {
    if (readFd_ >= 0) close(readFd_);
    if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  }
  // From here on Read and Write return an empty transfer.
  readFd_ = writeFd_ = -1;
}

namespace {

class DescriptorChannel : public Channel {
 public:
  DescriptorChannel(int readFd, int writeFd, const std::string& description) {
    description_ = description;
    Adopt(readFd, writeFd, false);
    // Runs after Adopt, because ReadFd() may now be a newly opened descriptor.
    MakeRaw(ReadFd());
    if (WriteFd() != ReadFd()) MakeRaw(WriteFd());
    struct stat st;
    // Only a socket needs POLLRDHUP, for a peer that has closed its sending side; poll reports
    // POLLHUP unasked.
    hangupEvents_ = fstat(ReadFd(), &st) == 0 && S_ISSOCK(st.st_mode) ? POLLRDHUP : 0;
  }
  ~DescriptorChannel() override { Finish(); }
  short HangupEvents() const override { return hangupEvents_; }

 private:
  short hangupEvents_ = 0;
};

bool Open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

int AccessMode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // The -1 matches no access mode, so a failed query never passes for O_RDWR.
  return flags < 0 ? -1 : flags & O_ACCMODE;
}

bool ListeningSocket(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

// A pipe or terminal fails getsockname, and a Unix socket fails the family test.
bool TcpSocket(int fd) {
  sockaddr_storage address;
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

}  // namespace

std::unique_ptr<Channel> InheritedDescriptor(int fd, std::string& failure) {
  std::string name = "descriptor " + std::to_string(fd);
  if (!Open(fd)) {
    failure = name + " is not open";
    return nullptr;
  }
  if (AccessMode(fd) != O_RDWR) {
    failure = name + " is not open for both reading and writing";
    return nullptr;
  }
  // A listening socket is itself open for reading and writing, so the access check lets it
  // through.
  if (ListeningSocket(fd)) {
    failure = name + " is a listening socket (listen:fd:" + std::to_string(fd) + " takes a caller from it)";
    return nullptr;
  }
  return std::make_unique<DescriptorChannel>(fd, fd, name);
}

std::unique_ptr<Channel> StandardInputOutput(std::string& failure) {
  // Only the wrong one-way mode is refused; O_RDWR, usual for a terminal or socket, passes both
  // checks.
  if (!Open(STDIN_FILENO) || AccessMode(STDIN_FILENO) == O_WRONLY) {
    failure = "standard input is not open for reading";
    return nullptr;
  }
  if (!Open(STDOUT_FILENO) || AccessMode(STDOUT_FILENO) == O_RDONLY) {
    failure = "standard output is not open for writing";
    return nullptr;
  }
  // Started by inetd or a socket unit, the door is the connection's server:
  // the socket is its own, and its echo must not wait for the caller's ACK.
  if (TcpSocket(STDIN_FILENO)) {
    int on = 1;
    // The option belongs to the socket, so setting it through standard input also covers output
    // when both are the same connection.
    setsockopt(STDIN_FILENO, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return std::make_unique<DescriptorChannel>(STDIN_FILENO, STDOUT_FILENO, "standard input and output");
}

}  // namespace platform::host
