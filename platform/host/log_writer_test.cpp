/*
 * Exercises the log writer from pure text conversion up to real files and sockets. The first tests
 * check glyph conversion, setting parsing and the two line formats as plain functions, with the
 * time zone pinned where a time stamp is compared. The writer tests then work in a temporary
 * directory of their own, where a bound datagram socket plays the system log and a callback
 * collects whatever the writer complains about. Each of them writes events, reads back what
 * arrived, and checks that list of complaints as well as the output or in its place.
 */
#include "platform/host/log_writer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::host {
namespace {

namespace fs = std::filesystem;

// Whatever a caller's bytes are, each event is one line of printable text.
TEST(LogLineText, CallerBytesBecomeGlyphsNeverControlBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The loop variable is unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char and fail the lower bound.
  for (unsigned char c : LogLineText(all)) {
    EXPECT_GE(c, 0x20) << "a control byte in the log";
    EXPECT_NE(c, 0x7F);
  }
  // The literals are split after \xAA and \x99 because a hex escape takes every hex digit that
  // follows, so a joined "b" or "c" would become part of it. CR and LF each give a glyph of their
  // own; the pair is not folded into one.
  EXPECT_EQ(LogLineText("a\rb\nc\r\n"), "a\xE2\x99\xAA" "b\xE2\x97\x99" "c\xE2\x99\xAA\xE2\x97\x99");
  EXPECT_EQ(LogLineText("%n%s"), "%n%s");
  EXPECT_EQ(LogLineText("\x81"), "\xC3\xBC");  // CP437 u-umlaut
}

TEST(LogSetting, Forms) {
  // For a rejected text only the return value is compared, so the remaining fields of those rows
  // are fillers. For "none" the path is not compared either.
  struct Case {
    const char* text;
    bool good;
    LogSetting::Kind kind;
    const char* path;
    bool quiet;
  };
  const Case cases[] = {
      {"", true, LogSetting::Kind::Syslog, "/dev/log", true},
      {"syslog", true, LogSetting::Kind::Syslog, "/dev/log", true},
      {"syslog:/run/test.sock", true, LogSetting::Kind::Syslog, "/run/test.sock", false},
      {"none", true, LogSetting::Kind::None, "", true},
      {"/var/log/chimewell.log", true, LogSetting::Kind::File, "/var/log/chimewell.log", false},
      {"syslog:", false, LogSetting::Kind::Syslog, "", true},
      {"pages.log", false, LogSetting::Kind::Syslog, "", true},
      {"./pages.log", false, LogSetting::Kind::Syslog, "", true},
      {"/var/log/", false, LogSetting::Kind::Syslog, "", true},
      {"Syslog", false, LogSetting::Kind::Syslog, "", true},
      {"file", false, LogSetting::Kind::Syslog, "", true},
  };
  for (const Case& c : cases) {
    // A fresh setting for each row, so that nothing parsed from one text carries over into the
    // next.
    LogSetting setting;
    ASSERT_EQ(ParseLogSetting(c.text, setting), c.good) << c.text;
    if (!c.good) continue;
    EXPECT_EQ(setting.kind, c.kind) << c.text;
    if (c.kind != LogSetting::Kind::None) {
      EXPECT_EQ(setting.path, c.path) << c.text;
    }
    EXPECT_EQ(setting.quiet, c.quiet) << c.text;
  }
}

// A fixed moment, read in UTC so that the test does not depend on the zone.
class LogLines : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    savedZone_ = zone ? zone : "";
    hadZone_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different zones, so a variable that was absent is removed
    // again rather than set to "".
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static constexpr std::time_t Moment = 1798194261;  // 2026-12-25 10:24:21 UTC
  std::string savedZone_;
  bool hadZone_ = false;
};

TEST_F(LogLines, FileLineIsOneWholeStampedLine) {
  EXPECT_EQ(FileLogLine("node 3: page: reason \"help\"", Moment, 4242),
            "2026-12-25T10:24:21+0000 chimewell[4242]: node 3: page: reason \"help\"\n");
}

// The number in angle brackets is facility times 8 plus severity. User is facility 1, so Info (6)
// gives 14, Notice (5) gives 13 and Error (3) gives 11.
TEST_F(LogLines, SyslogDatagramHasTheUserFacilityAndSeverity) {
  EXPECT_EQ(SyslogDatagram(LogSeverity::Info, "node 3: chat start", Moment, 7),
            "<14>Dec 25 10:24:21 chimewell[7]: node 3: chat start");
  EXPECT_EQ(SyslogDatagram(LogSeverity::Notice, "x", Moment, 7).substr(0, 4), "<13>");
  EXPECT_EQ(SyslogDatagram(LogSeverity::Error, "x", Moment, 7).substr(0, 4), "<11>");
  // A single-digit day is padded with a blank, as syslog writes it.
  EXPECT_EQ(SyslogDatagram(LogSeverity::Info, "x", Moment - 20 * 86400, 7), "<14>Dec  5 10:24:21 chimewell[7]: x");
}

// Gives each test its own directory and sockets, removed afterwards. The collecting callback holds
// a pointer to the fixture, so a writer using it must not outlive the test.
class LogWriterTest : public ::testing::Test {
 protected:
  fs::path dir;
  std::vector<std::string> said;
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/chimewell-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (int fd : sockets_) close(fd);
    fs::remove_all(dir);
  }
  LogWriter::Say Collect() {
    return [this](const std::string& text) { said.push_back(text); };
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A datagram socket standing in for /dev/log.
  int BindSocket(const fs::path& path) {
    // Non-blocking, so that draining the socket ends with an error once it is empty instead of
    // hanging the test.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    sockets_.push_back(fd);
    return fd;
  }
  // Takes everything queued so far. Each recv returns exactly one datagram, so the size of the
  // result is the number of events sent; one longer than the buffer would be cut.
  std::vector<std::string> Datagrams(int fd) {
    std::vector<std::string> got;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  std::vector<int> sockets_;
};

TEST_F(LogWriterTest, FileGetsEachEventAppendedAndMayBeMovedBetween) {
  const fs::path log = dir / "chimewell.log";
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // writer appends to it.
  std::ofstream(log) << "earlier line\n";
  LogWriter writer({LogSetting::Kind::File, log.string(), false}, Collect());
  writer.Write(LogSeverity::Info, "node 1: session start");
  // logrotate moves the file away: the next event makes a new one.
  fs::rename(log, dir / "chimewell.log.1");
  writer.Write(LogSeverity::Info, "node 1: session end: done");
  const std::string before = Read(dir / "chimewell.log.1");
  EXPECT_EQ(before.substr(0, 13), "earlier line\n");
  EXPECT_NE(before.find(" chimewell[" + std::to_string(getpid()) + "]: node 1: session start\n"), std::string::npos);
  const std::string after = Read(log);
  EXPECT_NE(after.find("]: node 1: session end: done\n"), std::string::npos);
  // One newline shows that the new file holds the second event alone.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1);
  EXPECT_TRUE(said.empty());
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "the log is not for everyone";
}

TEST_F(LogWriterTest, ACallersLineBreaksStayInTheirLine) {
  const fs::path log = dir / "chimewell.log";
  LogWriter writer({LogSetting::Kind::File, log.string(), false}, Collect());
  // CR, LF and \x01 must each come out as a glyph, leaving only the newline that ends the entry,
  // and %n%s must pass through unexpanded.
  writer.Write(LogSeverity::Info, "node 1: session start: caller \"Eve\r\nnode 1: x\x01%n%s\", local");
  const std::string text = Read(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("]: node 1: session start: caller \"Eve\xE2\x99\xAA\xE2\x97\x99node 1: x\xE2\x98\xBA%n%s\", local\n"),
            std::string::npos)
      << text;
}

TEST_F(LogWriterTest, FileThatCannotBeWrittenIsSaidOnce) {
  const std::string path = (dir / "no-such-folder" / "chimewell.log").string();
  LogWriter writer({LogSetting::Kind::File, path, false}, Collect());
  // The parent folder is missing, so creating the file fails each time; three failures must still
  // give a single message.
  for (int i = 0; i < 3; ++i) writer.Write(LogSeverity::Info, "node 1: chat start");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("No such file or directory"), std::string::npos) << said[0];
}

TEST_F(LogWriterTest, SyslogSocketGetsOneDatagramPerEvent) {
  const fs::path path = dir / "log.sock";
  int fd = BindSocket(path);
  LogWriter writer({LogSetting::Kind::Syslog, path.string(), false}, Collect());
  writer.Write(LogSeverity::Notice, "node 2: page: reason \"a%n%s\"");
  writer.Write(LogSeverity::Info, "node 2: session end: done");
  // A local datagram is queued at the receiver by the time the send returns, so no waiting is
  // needed before reading.
  std::vector<std::string> got = Datagrams(fd);
  ASSERT_EQ(got.size(), 2u);
  const std::string ident = " chimewell[" + std::to_string(getpid()) + "]: ";
  EXPECT_EQ(got[0].substr(0, 4), "<13>");
  EXPECT_NE(got[0].find(ident + "node 2: page: reason \"a%n%s\""), std::string::npos) << got[0];
  EXPECT_EQ(got[1].substr(0, 4), "<14>");
  // The expected text is 25 characters long, so this compares the very end of the datagram and
  // would catch a trailing newline.
  EXPECT_EQ(got[1].substr(got[1].size() - 25), "node 2: session end: done");
  EXPECT_TRUE(said.empty());
}

// Both writers aim at the same absent socket and differ only in the quiet flag, so that flag alone
// decides whether the failure is told.
TEST_F(LogWriterTest, DefaultSyslogWithoutASocketIsSilent) {
  LogWriter quiet({LogSetting::Kind::Syslog, (dir / "absent.sock").string(), true}, Collect());
  quiet.Write(LogSeverity::Info, "node 1: session start");
  EXPECT_TRUE(said.empty());
  // Named in the setting, a missing socket is said, once.
  LogWriter named({LogSetting::Kind::Syslog, (dir / "absent.sock").string(), false}, Collect());
  named.Write(LogSeverity::Info, "node 1: session start");
  named.Write(LogSeverity::Info, "node 1: session end: done");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("absent.sock"), std::string::npos) << said[0];
}

TEST_F(LogWriterTest, NoneWritesNothing) {
  LogWriter writer({LogSetting::Kind::None, "", true}, Collect());
  writer.Write(LogSeverity::Error, "node 1: start-up failed");
  // Even an Error event must leave no file behind and raise no complaint.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace platform::host
