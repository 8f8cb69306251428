// A pseudo-terminal made for the line: the caller's program opens its slave
// (by the printed path or the symlink), and the carrier is that slave being
// open.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host/lines/channel.h"
#include "platform/host/monotonic.h"

namespace platform::host {

namespace {

// How often the wait before start-up looks whether the slave is open yet:
// the master shows nothing when a slave opens, only while none is open.
constexpr int SlaveCheckMs = 20;
// At the end, how long the caller's program gets to read what is still
// queued on the slave, and how often that is looked at.
constexpr uint64_t SlaveReadMs = 1000;
constexpr int SlaveLookMs = 5;

bool SlaveClosed(int master) {
  pollfd p{master, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

class PtyChannel : public Channel {
 public:
  PtyChannel(int master, const std::string& slave, const std::string& link) : link_(link), slave_(slave) {
    description_ = slave;
    Adopt(master, master, true);
  }
  ~PtyChannel() override { Finish(); }

  void Finish() override {
    if (ReadFd() >= 0) LetTheSlaveRead(ReadFd());
    Channel::Finish();
    // The link goes with the pty, unless someone has pointed it elsewhere.
    if (!link_.empty()) {
      char target[256];
      ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<size_t>(n)) == slave_) unlink(link_.c_str());
      link_.clear();
    }
  }

 private:
  // Closing the master hangs the slave up, and what the caller's program had
  // not read yet is thrown away: so the end first waits, a moment at most,
  // until the slave's queue is empty (seen twice, as the master's writes
  // reach it a little later).
  void LetTheSlaveRead(int master) {
    if (SlaveClosed(master)) return;
    int slave = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    const uint64_t end = MonotonicMs() + SlaveReadMs;
    for (int empty = 0; empty < 2 && MonotonicMs() < end;) {
      poll(nullptr, 0, SlaveLookMs);
      int queued = 0;
      if (ioctl(slave, FIONREAD, &queued) != 0) break;
      empty = queued == 0 ? empty + 1 : 0;
    }
    close(slave);
  }

  std::string link_, slave_;
};

}  // namespace

std::unique_ptr<Channel> NewPty(const std::string& link, const StartWait& wait, std::string& failure) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char slave[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0) {
    failure = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return nullptr;
  }
  // Opened and closed once, the slave shows as closed on the master until
  // the caller's program opens it.
  int probe = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) close(probe);
  // The bytes pass as they are; the caller's program may set its own modes.
  termios modes;
  if (tcgetattr(master, &modes) == 0) {
    cfmakeraw(&modes);
    tcsetattr(master, TCSANOW, &modes);
  }
  if (!link.empty()) {
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        failure = link + " exists and is not a symbolic link";
        close(master);
        return nullptr;
      }
      unlink(link.c_str());
    }
    if (symlink(slave, link.c_str()) != 0) {
      failure = "cannot link " + link + " to " + slave + ": " + std::strerror(errno);
      close(master);
      return nullptr;
    }
  }
  auto channel = std::make_unique<PtyChannel>(master, slave, link);
  wait.say(std::string("pseudo-terminal ") + slave + (link.empty() ? "" : " (linked at " + link + ")") +
           "; waiting for it to be opened");
  while (SlaveClosed(master)) {
    if (wait.stop()) return nullptr;  // the channel's end removes the link
    pollfd p{wait.wakeFd, POLLIN, 0};
    poll(&p, wait.wakeFd >= 0 ? 1 : 0, SlaveCheckMs);
  }
  return channel;
}

}  // namespace platform::host
