/*
 * Checks the two drop-file readers, the loader and the step that copies a caller into the
 * host-file settings. Small builders make a whole valid file from a few varying fields, so a table
 * row shows only what it changes, and the text goes to the readers straight from memory. Which
 * descriptors count as open comes from a set in the row, not from the test process. Only the
 * loader tests touch the disk, each in a temporary folder with the process id in its name.
 */
#include "tools/drop_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Descriptors the tests pretend are open (what the BBS left for the door).
HandleCheck OpenAre(std::set<int> open) {
  // The set is captured by copy, because the returned function outlives the parameter.
  return [open](int fd) { return open.count(fd) != 0; };
}

// The end string follows the last line too: "a" and "b" with "\n" give "a\nb\n". A row that needs
// a file without the final line end cuts it off again.
std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// The eleven lines of a DOOR32.SYS: comm type, handle, baud, BBS, user record,
// name, alias, security, time, emulation, node.
std::vector<std::string> Door32(const std::string& comm, const std::string& handle, const std::string& time,
                                const std::string& emulation = "1") {
  return {comm, handle, "38400", "Some BBS 1.0", "12", "Jane Caller", "jc", "55", time, emulation, "3"};
}

// The variants BBSes write, each read as its writer meant it.
TEST(Door32Sys, VariantsFoundInTheWild) {
  struct Case {
    const char* writer;
    std::string text;
    // What the pretended check answers for: handle 9 with {9} is a live caller, the same handle
    // with {} is a number nobody listens on.
    std::set<int> open;
    DropTimeUnit unit;
    std::string line;  // "" local
    int secondsLeft;
    bool ansi;
  } cases[] = {
      {"socket door, LF", Joined(Door32("2", "5", "30"), "\n"), {5}, DropTimeUnit::Auto, "fd:5", 1800, true},
      {"socket door, CR LF", Joined(Door32("2", "5", "30"), "\r\n"), {5}, DropTimeUnit::Auto, "fd:5", 1800, true},
      {"blank line 12 and trailing blanks", Joined(Door32("2 ", "5", "30 ", "1 "), "\r\n") + "\r\n", {5},
       DropTimeUnit::Auto, "fd:5", 1800, true},
      {"no last line end", Joined(Door32("2", "5", "30"), "\n").substr(0, Joined(Door32("2", "5", "30"), "\n").size() - 1),
       {5}, DropTimeUnit::Auto, "fd:5", 1800, true},
      {"comm type 0 with a live socket counts seconds", Joined(Door32("0", "9", "1800"), "\n"), {9},
       DropTimeUnit::Auto, "fd:9", 1800, true},
      {"comm type 0 with a live socket, told minutes", Joined(Door32("0", "9", "30"), "\n"), {9},
       DropTimeUnit::Minutes, "fd:9", 1800, true},
      {"comm type 0, handle not open: local", Joined(Door32("0", "9", "30"), "\n"), {}, DropTimeUnit::Auto, "", 1800,
       true},
      {"comm type 0, handle 0 is always open: local", Joined(Door32("0", "0", "30"), "\n"), {0, 1, 2},
       DropTimeUnit::Auto, "", 1800, true},
      {"local, -1", Joined(Door32("0", "-1", "30", "0"), "\n"), {}, DropTimeUnit::Auto, "", 1800, false},
      {"local, told seconds", Joined(Door32("0", "-1", "1800"), "\n"), {}, DropTimeUnit::Seconds, "", 1800, true},
      {"telnet with no handle: a stdio door", Joined(Door32("2", "-1", "546"), "\n"), {}, DropTimeUnit::Auto, "stdio",
       546 * 60, true},
      {"handle 1: standard output, a stdio door", Joined(Door32("2", "1", "30"), "\r\n"), {0, 1, 2},
       DropTimeUnit::Auto, "stdio", 1800, true},
      {"serial on a tty descriptor", Joined(Door32("1", "4", "30"), "\r\n"), {4}, DropTimeUnit::Auto, "fd:4", 1800,
       true},
      {"ASCII caller", Joined(Door32("2", "5", "30", "0"), "\n"), {5}, DropTimeUnit::Auto, "fd:5", 1800, false},
      {"Avatar, RIP and the like speak ANSI", Joined(Door32("2", "5", "30", "3"), "\n"), {5}, DropTimeUnit::Auto,
       "fd:5", 1800, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    // Declared inside the loop, so nothing a former row filled in can make this one pass.
    DropFileCaller caller;
    std::string error;
    // A failed read ends the whole test here, as checks on an unfilled caller would say nothing;
    // the rows after it do not run.
    ASSERT_TRUE(ReadDoor32(c.text, c.unit, OpenAre(c.open), caller, error)) << error;
    EXPECT_EQ(caller.line, c.line);
    // Local and an empty line go together, so the expectation is derived from the row's line and
    // needs no column of its own.
    EXPECT_EQ(caller.local, c.line.empty());
    EXPECT_EQ(caller.secondsLeft, c.secondsLeft);
    EXPECT_EQ(caller.ansi, c.ansi);
    // Door32 fixes these fields for all rows. They catch a variant that shifts the lines or leaves
    // a line end on a field, such as "Jane Caller\r" from the CR LF form.
    EXPECT_EQ(caller.name, "Jane Caller");
    EXPECT_EQ(caller.location, "jc");
    EXPECT_EQ(caller.securityLevel, 55);
    EXPECT_EQ(caller.node, 3);
    EXPECT_EQ(caller.baud, 38400);
  }
}

// Three odd fields in one file must still be accepted: a level that is too high, a missing last
// line and an empty name. The time is then tried alone, from a fresh set of lines.
TEST(Door32Sys, FieldsAtTheirLimits) {
  std::vector<std::string> lines = Door32("2", "5", "30");
  lines[7] = "300";  // security above what SXDOOR.n holds
  lines.pop_back();  // no node line
  lines[5] = "";     // an empty name is a name
  DropFileCaller caller;
  std::string error;
  ASSERT_TRUE(ReadDoor32(Joined(lines, "\n"), DropTimeUnit::Auto, OpenAre({5}), caller, error)) << error;
  EXPECT_EQ(caller.securityLevel, 255);
  EXPECT_EQ(caller.node, 0);
  EXPECT_EQ(caller.name, "");
  lines = Door32("2", "5", "99999999999");  // minutes past what 32 bits of seconds hold
  ASSERT_TRUE(ReadDoor32(Joined(lines, "\n"), DropTimeUnit::Auto, OpenAre({5}), caller, error)) << error;
  // 99999999999 * 60 is about 6 * 10^12, so the result has to stop at 2^31 - 1 and not wrap round.
  EXPECT_EQ(caller.secondsLeft, 2147483647);
}

TEST(Door32Sys, FilesThatCannotBeReadSayWhy) {
  std::vector<std::string> tooShort = Door32("2", "5", "30");
  tooShort.resize(9);
  struct Case {
    std::string text;
    std::set<int> open;
    // A fragment of the reason, which must give the line or the count at fault; the rest of the
    // wording may change.
    std::string says;
  } cases[] = {
      {"", {}, "has 0 lines"},
      {Joined(tooShort, "\n"), {5}, "has 9 lines"},
      {Joined(Door32("3", "5", "30"), "\n"), {5}, "line 1"},
      {Joined(Door32("two", "5", "30"), "\n"), {5}, "line 1"},
      {Joined(Door32("2", "-2", "30"), "\n"), {}, "line 2"},
      {Joined(Door32("2", "5", "30 min"), "\n"), {5}, "line 9"},
      // A Windows handle, or a BBS that did not pass its socket on.
      {Joined(Door32("2", "680", "30"), "\n"), {}, "descriptor 680, which is not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    DropFileCaller caller;
    std::string error;
    EXPECT_FALSE(ReadDoor32(c.text, DropTimeUnit::Auto, OpenAre(c.open), caller, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// A DOOR.SYS of 52 lines with the fields given by line number.
std::string DoorSys(std::map<int, std::string> fields, const std::string& end = "\r\n", int count = 52) {
  std::map<int, std::string> defaults = {{1, "COM1:"},        {2, "38400"},  {3, "8"},   {4, "2"},
                                         {10, "Joe Caller"}, {11, "Springfield, OR"}, {15, "30"},
                                         {18, "1500"},       {19, "25"},    {20, "GR"}};
  // A given entry replaces the default, and an empty string makes the line blank, not absent:
  // {{18, ""}} still gives 52 lines.
  for (auto& [n, v] : fields) defaults[n] = v;
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back(defaults.count(n) ? defaults[n] : "Y");
  return Joined(lines, end);
}

TEST(DoorSys, VariantsFoundInTheWild) {
  struct Case {
    const char* what;
    std::string text;
    std::string line;
    int secondsLeft;
    bool ansi;
  } cases[] = {
      {"remote caller, CR LF", DoorSys({}), "stdio", 1500, true},
      {"LF, the short form of 31 lines", DoorSys({}, "\n", 31), "stdio", 1500, true},
      {"local", DoorSys({{1, "COM0:"}}), "", 1500, true},
      {"no colon, lower case", DoorSys({{1, "com2"}}), "stdio", 1500, true},
      {"no graphics", DoorSys({{20, "NG"}}), "stdio", 1500, false},
      {"RIP speaks ANSI", DoorSys({{20, "RIP"}}), "stdio", 1500, true},
      {"only the minutes filled in", DoorSys({{18, ""}}), "stdio", 25 * 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFileCaller caller;
    std::string error;
    ASSERT_TRUE(ReadDoorSys(c.text, caller, error)) << error;
    EXPECT_EQ(caller.line, c.line);
    EXPECT_EQ(caller.local, c.line.empty());
    EXPECT_EQ(caller.secondsLeft, c.secondsLeft);
    EXPECT_EQ(caller.ansi, c.ansi);
    EXPECT_EQ(caller.name, "Joe Caller");
    EXPECT_EQ(caller.location, "Springfield, OR");
    EXPECT_EQ(caller.securityLevel, 30);
    EXPECT_EQ(caller.node, 2);
  }
  struct Bad {
    std::string text, says;
  } bad[] = {
      {DoorSys({}, "\r\n", 19), "has 19 lines"},
      {DoorSys({{1, "LPT1:"}}), "line 1"},
      {DoorSys({{15, "high"}}), "line 15"},
      {DoorSys({{18, ""}, {19, ""}}), "lines 18 and 19"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    DropFileCaller caller;
    std::string error;
    EXPECT_FALSE(ReadDoorSys(b.text, caller, error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
}

TEST(DropFiles, NameFoundWithoutRegardToCase) {
  auto dir = std::filesystem::temp_directory_path() / ("chimewell-drop-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded. Two lines are no complete DOOR32.SYS, yet loading must succeed: judging
  // the fields is left to the readers.
  std::ofstream(dir / "door32.sys") << "2\n5\n";
  std::string text, error;
  EXPECT_TRUE(LoadDropFile((dir / "DOOR32.SYS").string(), text, error)) << error;
  EXPECT_EQ(text, "2\n5\n");
  EXPECT_FALSE(LoadDropFile((dir / "DOOR.SYS").string(), text, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

// A FIFO in the drop file's place once held the tool for ever; a folder or a
// device is no drop file either. Found by its name or without regard to case.
TEST(DropFiles, NotARegularFileIsRefusedWithoutBlocking) {
  auto dir = std::filesystem::temp_directory_path() / ("chimewell-drop-kinds-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "DOOR.SYS");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo((dir / "door32.sys").c_str(), 0600), 0);
  // The first path meets the FIFO by its exact name and the second by the lookup without regard to
  // case; then come a folder and a character device.
  const std::string paths[] = {(dir / "door32.sys").string(), (dir / "DOOR32.SYS").string(),
                               (dir / "DOOR.SYS").string(), "/dev/null"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::string text, error;
    EXPECT_FALSE(LoadDropFile(path, text, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  std::filesystem::remove_all(dir);
}

// What the host files get: remote callers on COM1 at a rate the UART takes.
TEST(DropFiles, CallerIntoHostFileSettings) {
  DropFileCaller caller;
  caller.name = "Jane";
  caller.location = "Town";
  caller.securityLevel = 55;
  caller.secondsLeft = 1800;
  caller.ansi = false;
  caller.local = false;
  caller.baud = 0;
  HostFileSettings s;
  // A port set earlier must not survive a remote caller: 3 has to become 1.
  s.comPort = 3;
  ApplyDropFileCaller(caller, s);
  EXPECT_EQ(s.userName, "Jane");
  EXPECT_EQ(s.userInfo, "Town");
  EXPECT_EQ(s.securityLevel, 55);
  EXPECT_EQ(s.secondsLeft, 1800);
  EXPECT_EQ(s.graphicsMode, "ASC");
  EXPECT_FALSE(s.localSession);
  EXPECT_EQ(s.comPort, 1);
  EXPECT_EQ(s.portBaud, 0);
  caller.baud = 19200;
  ApplyDropFileCaller(caller, s);
  EXPECT_EQ(s.portBaud, 19200);
  // The same settings are filled again without a reset, so the call must overwrite what the last
  // one left. The rate has to go back to 0 although caller.baud is still 19200.
  caller.local = true;
  caller.ansi = true;
  ApplyDropFileCaller(caller, s);
  EXPECT_TRUE(s.localSession);
  EXPECT_EQ(s.portBaud, 0);
  EXPECT_EQ(s.graphicsMode, "ANS");
}

}  // namespace
