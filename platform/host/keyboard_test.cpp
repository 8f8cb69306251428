#include "platform/host/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace platform::host {
namespace {

// Standard input on the far side of a pseudo-terminal for the test, given
// back after it.
class PtyStdin {
 public:
  PtyStdin() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    savedStdin_ = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    close(slave);
  }
  ~PtyStdin() {
    if (savedStdin_ >= 0) {
      dup2(savedStdin_, STDIN_FILENO);
      close(savedStdin_);
    }
    if (master_ >= 0) close(master_);
  }
  bool Ready() const { return savedStdin_ >= 0; }
  // Types the bytes and waits until the terminal's queue holds them all.
  bool Type(const std::string& bytes) {
    int before = Queued();
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
    for (int i = 0; i < 200 && Queued() < before + static_cast<int>(bytes.size()); ++i) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      poll(&p, 1, 10);
    }
    return Queued() == before + static_cast<int>(bytes.size());
  }
  int Queued() const {
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0 ? count : -1;
  }

 private:
  int master_ = -1;
  int savedStdin_ = -1;
};

// Keys the door does not take stay in the terminal's queue, byte for byte,
// however the reading is done: after each key taken, the queue holds exactly
// the keys behind it.
TEST(HostKeyboardTest, ReadsOnlyTheKeyItTakes) {
  PtyStdin pty;
  ASSERT_TRUE(pty.Ready());
  HostKeyboard keyboard([] { return uint64_t{1000}; });
  keyboard.LoadKeys("xterm-256color", false);
  keyboard.Open();
  const std::string shiftF1 = "\x1b[1;2P";
  ASSERT_TRUE(pty.Type("a" + shiftF1 + "b" + shiftF1));
  struct Step {
    uint8_t character;
    int leftQueued;
  };
  const Step steps[] = {{'a', 13}, {0, 7}, {'b', 6}, {0, 0}};
  for (const Step& step : steps) {
    KeyPair key;
    ASSERT_TRUE(keyboard.Peek(key));
    ASSERT_TRUE(keyboard.Take(key));
    EXPECT_EQ(key.character, step.character);
    if (step.character == 0) {
      EXPECT_NE(key.scanCode, 0);
    }
    EXPECT_EQ(pty.Queued(), step.leftQueued);
  }
  // Typed while some are known to be waiting: still each key in turn.
  ASSERT_TRUE(pty.Type("cd"));
  KeyPair key;
  ASSERT_TRUE(keyboard.Take(key));
  EXPECT_EQ(key.character, 'c');
  EXPECT_EQ(pty.Queued(), 1);
  ASSERT_TRUE(pty.Type("e"));
  for (char expected : std::string("de")) {
    ASSERT_TRUE(keyboard.Peek(key));
    ASSERT_TRUE(keyboard.Take(key));
    EXPECT_EQ(key.character, static_cast<uint8_t>(expected));
  }
  EXPECT_EQ(pty.Queued(), 0);
  EXPECT_FALSE(keyboard.Peek(key));
  keyboard.Restore();
}

}  // namespace
}  // namespace platform::host
