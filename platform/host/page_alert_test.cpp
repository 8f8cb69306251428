#include "platform/host/page_alert.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace platform::host {
namespace {

namespace fs = std::filesystem;

class PageAlertTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    char pattern[] = "/tmp/chimewell-alert-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits for a file the command writes last; the command runs on its own
  // time, so this waits as long as it takes (the test's time-out bounds it).
  void AwaitFile(const std::string& name) {
    while (!fs::exists(dir / name)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(PageAlertTest, CallerTextReachesTheCommandVerbatimAndRunsNothing) {
  std::string marker = Path("pwned");
  // Everything a shell could act on, in the caller's name and reason.
  std::string nasty = "$(touch " + marker + ") `touch " + marker + "`; touch " + marker + " | & && ' \" \\ * ? ${HOME} > " +
                      marker + " #";
  PageAlert alert{3, "Eve " + nasty, nasty, "paging"};
  std::string command = "printf '%s' \"$CHIMEWELL_NODE\" > " + Path("node") + "; printf '%s' \"$CHIMEWELL_CALLER\" > " +
                        Path("caller") + "; printf '%s' \"$CHIMEWELL_REASON\" > " + Path("reason") +
                        "; printf '%s' \"$CHIMEWELL_PAGE_OUTCOME\" > " + Path("outcome") + "; : > " + Path("done");
  std::string error;
  ASSERT_TRUE(RunPageCommand(command, alert, error)) << error;
  AwaitFile("done");
  EXPECT_EQ(Read("node"), "3");
  EXPECT_EQ(Read("caller"), "Eve " + nasty);
  EXPECT_EQ(Read("reason"), nasty);
  EXPECT_EQ(Read("outcome"), "paging");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(PageAlertTest, TextsArriveAsTheScreenShowsThem) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"caf\x82", "caf\xC3\xA9"},           // é in code page 437
      {"a\x1b[2Jb", "a\xE2\x86\x90[2Jb"},    // ESC is its glyph, not a control
      {"line\nfeed", "line\xE2\x97\x99" "feed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> environment = PageCommandEnvironment({1, c.text, c.text, "answered"});
    std::vector<std::string> ours;
    for (const std::string& entry : environment)
      if (entry.rfind("CHIMEWELL_CALLER=", 0) == 0 || entry.rfind("CHIMEWELL_REASON=", 0) == 0) ours.push_back(entry);
    EXPECT_EQ(ours, (std::vector<std::string>{"CHIMEWELL_CALLER=" + c.expected, "CHIMEWELL_REASON=" + c.expected}))
        << c.text;
  }
}

TEST_F(PageAlertTest, OurVariablesReplaceAnyInheritedOnes) {
  setenv("CHIMEWELL_REASON", "inherited", 1);
  std::vector<std::string> environment = PageCommandEnvironment({2, "n", "r", "unanswered"});
  unsetenv("CHIMEWELL_REASON");
  int reasons = 0;
  for (const std::string& entry : environment)
    if (entry.rfind("CHIMEWELL_REASON=", 0) == 0) {
      ++reasons;
      EXPECT_EQ(entry, "CHIMEWELL_REASON=r");
    }
  EXPECT_EQ(reasons, 1);
}

TEST_F(PageAlertTest, AHangingCommandRunsDetachedAndTheDoorHasNoChildToReap) {
  std::string command = "echo $$ > " + Path("pid.tmp") + "; std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo $std > " + Path("std") + "; ls /proc/$$/fd > " + Path("fds") +
                        "; mv " + Path("pid.tmp") + " " + Path("pid") + "; exec sleep 600";
  std::string error;
  ASSERT_TRUE(RunPageCommand(command, {1, "c", "r", "paging"}, error)) << error;
  // Returned with the command still running.
  AwaitFile("pid");
  pid_t pid = std::stoi(Read("pid"));
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_EQ(getsid(pid), pid);   // a session, so a process group, of its own
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_EQ(Read("std"), "/dev/null /dev/null /dev/null\n");
  // Only 0, 1, 2 and the one ls itself opened.
  std::istringstream fds(Read("fds"));
  int count = 0;
  for (std::string fd; fds >> fd;) ++count;
  EXPECT_LE(count, 4);
  // Its parent was reaped: the test process has no child left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  kill(pid, SIGKILL);
}

TEST_F(PageAlertTest, AFailingCommandIsStillAStartedCommand) {
  std::string error;
  EXPECT_TRUE(RunPageCommand("exit 3", {1, "c", "r", "paging"}, error));
  EXPECT_TRUE(RunPageCommand("/nonexistent/command", {1, "c", "r", "paging"}, error));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// The texts the sysop's command is documented to get.
TEST(PageOutcomeText, NamesEachOutcome) {
  EXPECT_STREQ(PageOutcomeText(PageOutcome::Answered), "answered");
  EXPECT_STREQ(PageOutcomeText(PageOutcome::Unanswered), "unanswered");
  EXPECT_STREQ(PageOutcomeText(PageOutcome::CallerGone), "caller-gone");
}

}  // namespace
}  // namespace platform::host
