// A pseudo-terminal made for the line: the caller's program opens its slave
// (by the printed path or the symlink), and the carrier is that slave being
// open.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host/lines/channel.h"

namespace platform::host {

namespace {

// How often the wait before start-up looks whether the slave is open yet:
// the master shows nothing when a slave opens, only while none is open.
constexpr int SlaveCheckMs = 20;

class PtyChannel : public Channel {
 public:
  PtyChannel(int master, const std::string& slave, const std::string& link) : link_(link), slave_(slave) {
    description_ = slave;
    Adopt(master, master, true);
  }
  ~PtyChannel() override { Finish(); }

  void Finish() override {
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
  std::string link_, slave_;
};

bool SlaveClosed(int master) {
  pollfd p{master, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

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
