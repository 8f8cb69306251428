/*
 * Drives SessionLog with a sink that collects lines in memory and compares the exact texts, and
 * some severities, with what a sysop should read. Times are passed in as plain numbers, so no
 * clock is involved. The cases cover a paged remote session, an end that cuts a page and chat
 * short, failures before and after the session starts, and the word for each orderly end.
 */
#include "platform/session_log.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

struct Logged {
  LogSeverity severity;
  std::string line;
};

class SessionLogTest : public ::testing::Test {
 protected:
  std::vector<Logged> lines;
  // The sink captures the fixture, so all logs made in one test append to the same lines, in the
  // order they write.
  SessionLog Log(const std::string& argument = "3") {
    return SessionLog([this](LogSeverity s, const std::string& l) { lines.push_back({s, l}); }, argument);
  }
  // The port number is only carried in the status; the log takes its line text from
  // SessionStarted's second argument.
  static NodeStatus Caller(const std::string& name, bool remote, uint8_t com = 0) {
    NodeStatus status;
    status.node = 3;
    status.caller = name;
    status.remote = remote;
    status.comPort = com;
    return status;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Logged& l : lines) texts.push_back(l.line);
    return texts;
  }
};

TEST_F(SessionLogTest, ARemoteSessionWithAnAnsweredPage) {
  SessionLog log = Log();
  log.SessionStarted(Caller("Jane Caller", true, 1), "COM1 (listen:2323,telnet)");
  log.PageStarted("need \x01 help", 10000);
  // 14900 - 10000 is 4900 ms, which the log cuts to 4 s.
  log.PageEnded(PageOutcome::Answered, 14900);
  log.Ended(0, 15000);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "node 3: session start: caller \"Jane Caller\", remote on COM1 (listen:2323,telnet)",
                         "node 3: page: reason \"need \x01 help\"",  // the writer shows its glyph
                         "node 3: page end: answered after 4 s",
                         "node 3: session end: done",
                     }));
  EXPECT_EQ(lines[1].severity, LogSeverity::Notice);
  EXPECT_EQ(lines[3].severity, LogSeverity::Info);
}

// The chat began before the page, yet the page is closed first: Ended has a fixed order, not the
// reverse of opening. The repeated ChatStarted and Ended calls must add no lines.
TEST_F(SessionLogTest, AnEndDuringAPageOrChatEndsThemFirst) {
  SessionLog log = Log();
  log.SessionStarted(Caller("Al", false), "");
  log.ChatStarted();
  log.ChatStarted();  // said once
  log.PageStarted("x", 0);
  log.SignalEnding(SIGTERM);
  log.Ended(143, 2000);
  log.Ended(143, 2000);  // once
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "node 3: session start: caller \"Al\", local",
                         "node 3: chat start",
                         "node 3: page: reason \"x\"",
                         "node 3: page end: caller-gone",
                         "node 3: chat end",
                         "node 3: session end: SIGTERM (exit code 143)",
                     }));
}

TEST_F(SessionLogTest, FailuresBeforeAndDuringTheSession) {
  // SessionStarted is never called on this log, so the argument's text stays as the node, even
  // though it is not a number.
  SessionLog before = Log("3x");
  before.FailureShown("\xFE Invalid Node Number!");
  before.FailureShown("\xFE a second one is not what stopped the run");
  before.Ended(0, 0);
  // An empty argument shows as "-", and the two-line message must come out as one line with both
  // marks removed.
  SessionLog system = Log("");
  system.FailureShown("\xFE You Must have enviroment SYSTEM set!\r\n\xFE Example: SET SYSTEM=C:\\BBS\\");
  system.Ended(0, 0);
  // A signal alone, with no failure noted, still counts as a failed start-up because no session
  // was started.
  SessionLog stopped = Log("1");
  stopped.SignalEnding(SIGHUP);
  stopped.Ended(129, 0);
  SessionLog during = Log();
  during.SessionStarted(Caller("Bo", false), "");
  during.FailureShown("\xFE I/O error 101 (Disk write error) on write: /bbs/SXCAP3.CAP");
  during.Ended(101, 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "node 3x: start-up failed: Invalid Node Number! (exit code 0)",
                         "node -: start-up failed: You Must have enviroment SYSTEM set! Example: SET SYSTEM=C:\\BBS\\ "
                         "(exit code 0)",
                         "node 1: start-up failed: stopped by SIGHUP (exit code 129)",
                         "node 3: session start: caller \"Bo\", local",
                         "node 3: session end: error: I/O error 101 (Disk write error) on write: /bbs/SXCAP3.CAP "
                         "(exit code 101)",
                     }));
  EXPECT_EQ(lines[0].severity, LogSeverity::Error);
}

TEST_F(SessionLogTest, EachOrderlyEndHasItsWord) {
  const std::pair<SessionEnd, const char*> ends[] = {
      {SessionEnd::Done, "done"},
      {SessionEnd::SysopKey, "sysop-key"},
      {SessionEnd::TimeLimit, "time-limit"},
      {SessionEnd::Inactivity, "inactivity"},
      {SessionEnd::CarrierLost, "carrier-lost"},
  };
  for (const auto& [why, word] : ends) {
    // The vector belongs to the fixture and outlives each pass, so it is emptied to keep the
    // indexes below at 0 and 1. The log is made anew because one that has ended writes no second
    // end.
    lines.clear();
    SessionLog log = Log();
    // A remote caller with an empty line setting is logged as plain "remote".
    log.SessionStarted(Caller("C", true), "");
    log.SessionEnding(why);
    log.Ended(0, 0);
    // ASSERT leaves the test here if a line is lacking, before lines[1] is read.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, "node 3: session start: caller \"C\", remote");
    EXPECT_EQ(lines[1].line, std::string("node 3: session end: ") + word);
  }
}

}  // namespace
}  // namespace platform
