// The session log of whole sessions on the simulated machine: each way a
// session goes, and the lines it leaves, whole.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/host_records.h"
#include "door/key_poll.h"
#include "pager/pager.h"
#include "platform/pc/uart_model.h"
#include "platform/sim/scripted_line.h"
#include "platform/sim/sim_machine.h"
#include "support/sim_door.h"

using platform::sim::NowMs;
using platform::sim::ScheduleExtendedKey;
using platform::sim::ScheduleKey;
using platform::sim::ScheduleText;

namespace {

using Lines = std::vector<std::string>;

// Makes one string of the lines, so that a single comparison covers their number, order and text,
// and a failure prints both logs in full.
std::string Join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

const std::string Local = "node 1: session start: caller \"Sysop Tester\", local";
// The text in brackets is the CHIMEWELL_COM1 value the test sets; a local session has the same
// setting, but its line leaves it out.
const std::string Remote = "node 1: session start: caller \"Sysop Tester\", remote on COM1 (tcp:bbs:23)";
const std::string Help = "node 1: page: reason \"help\"";
const std::string Done = "node 1: session end: done";

struct Session {
  platform::sim::ScriptedLine* line;  // the remote caller's, else nullptr
  uint64_t startMs;
};

// Each case edits the records, starts a new machine, schedules its whole input in simulated time
// and then lets the door run to its end. The full log is compared, so an extra line fails as a
// missing one does.
TEST(SessionLog, EachWayASessionGoesLeavesItsLines) {
  struct Case {
    const char* name;
    bool remote;
    std::function<void(SimBbs&)> records;  // before the door starts
    std::function<void(const Session&)> script;
    Lines lines;
  };
  auto nothing = [](SimBbs&) {};
  // Types the reason where the caller sits: on the serial line if there is one, else at the
  // keyboard. Five bytes 20 ms apart put the h at 1000 ms and the Enter at 1080.
  auto typeHelp = [](const Session& s) {
    if (s.line != nullptr)
      s.line->SendAt(s.startMs + 1000, "help\r", 20);
    else
      ScheduleText(s.startMs + 1000, "help\r", 20);
  };
  const uint64_t enter = 1000 + 4 * 20;  // the Enter after "help"
  const Case cases[] = {
      {"a key answers in pass 7", false, nothing,
       [&](const Session& s) {
         typeHelp(s);
         // Pass 7 runs from 1800 to 2100 ms after the Enter, and the page looks for a key only as
         // a pass begins, so this one is seen at 2100 ms and logged as 2 s.
         ScheduleKey(s.startMs + enter + 1900, 'k');
       },
       {Local, Help, "node 1: page end: answered after 2 s", Done}},
      {"nobody answers", false, nothing, typeHelp, {Local, Help, "node 1: page end: unanswered", Done}},
      {"the caller hangs up during the page", true, nothing,
       [&](const Session& s) {
         typeHelp(s);
         // The page does not watch the carrier: it runs its full 4500 ms and finds the caller gone
         // only when it settles the outcome. The session still ends as done.
         s.line->DropCarrierAt(s.startMs + enter + 1000);
       },
       {Remote, Help, "node 1: page end: caller-gone", Done}},
      {"no reason", false, nothing, [](const Session& s) { ScheduleKey(s.startMs + 1000, '\r'); }, {Local, Done}},
      {"the sysop is away", false, [](SimBbs& b) { b.info.SetFlag(DoorInfoField::sysopAvailable, false); },
       [](const Session&) {}, {Local, Done}},
      {"the time runs out at the prompt", false, [](SimBbs& b) { b.info.SetInt32(DoorInfoField::secondsLeft, 30); },
       [](const Session&) {}, {Local, "node 1: session end: time-limit"}},
      {"nobody types for five minutes", false, nothing, [](const Session&) {},
       {Local, "node 1: session end: inactivity"}},
      {"the carrier drops at the prompt", true, nothing,
       [](const Session& s) { s.line->DropCarrierAt(s.startMs + 1000); }, {Remote, "node 1: session end: carrier-lost"}},
      {"the sysop's Alt-X", false, nothing, [](const Session& s) { ScheduleExtendedKey(s.startMs + 1000, ScanAltX); },
       {Local, "node 1: session end: sysop-key"}},
      {"a chat at the prompt, then Enter", false, nothing,
       [](const Session& s) {
         // The first F1 opens the chat and the second ends it; the Enter then reaches the prompt
         // as an empty reason, hence no page lines.
         ScheduleExtendedKey(s.startMs + 1000, ScanF1);
         ScheduleExtendedKey(s.startMs + 3000, ScanF1);
         ScheduleKey(s.startMs + 4000, '\r');
       },
       {Local, "node 1: chat start", "node 1: chat end", Done}},
      {"the time runs out in a chat", false, [](SimBbs& b) { b.info.SetInt32(DoorInfoField::secondsLeft, 30); },
       [](const Session& s) { ScheduleExtendedKey(s.startMs + 1000, ScanF1); },
       {Local, "node 1: chat start", "node 1: chat end", "node 1: session end: time-limit"}},
      {"a caller's name full of control bytes, whole", false,
       [](SimBbs& b) {
         // The name is 23 bytes, within the 30 passed. Its line break must not split the entry,
         // nor its percent signs be taken as a format.
         b.info.SetString(DoorInfoField::userName, "Eve\r\nnode 1: x\x01\x1b[2J%n%s", 30);
       },
       [](const Session& s) { ScheduleKey(s.startMs + 1000, '\r'); },
       // As the door has it: the writer shows each byte as its glyph.
       {"node 1: session start: caller \"Eve\r\nnode 1: x\x01\x1b[2J%n%s\", local",
        Done}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::localSession, !c.remote);
    bbs.info.SetInt32(DoorInfoField::portBaud, 115200);
    c.records(bbs);
    bbs.Write();
    platform::sim::ScriptedLine line;
    platform::sim::SimOptions options;
    options.environment["CHIMEWELL_COM1"] = "tcp:bbs:23";
    if (c.remote) {
      platform::UartWiring com1 = platform::StandardUartWiring(1);
      com1.line = &line;
      options.uarts.push_back(com1);
    }
    StartSimDoor(bbs, 1, options);
    // Comes after the start because its times count from the new machine's clock, and before
    // RunDoor, which plays the session to its end.
    c.script({c.remote ? &line : nullptr, NowMs()});
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_EQ(Join(platform::sim::LogLines()), Join(c.lines));
    platform::RemoveUarts();  // before the line goes
  }
}

// A start-up that fails leaves one line and no session start, and the exit code is still 0. The
// node is shown as given: a dash for none, 12x as typed.
TEST(SessionLog, StartUpFailuresSayTheirMessageAndCode) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(SimBbs&)> files;
    std::string line;
  };
  const Case cases[] = {
      {"no argument", {}, [](SimBbs& b) { b.Write(); },
       "node -: start-up failed: Usage  : chimewell <Node Number> (exit code 0)"},
      {"an invalid node", {"12x"}, [](SimBbs& b) { b.Write(); },
       "node 12x: start-up failed: Invalid Node Number! (exit code 0)"},
      {"CONFIG.n missing", {"2"}, [](SimBbs&) {}, "node 2: start-up failed: File Not Found: "},
      {"a remote session on a port with no UART", {"1"},
       [](SimBbs& b) {
         b.info.SetFlag(DoorInfoField::localSession, false);
         b.Write();
       },
       "node 1: start-up failed: Failed to open port: 8906 (exit code 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBbs bbs;
    c.files(bbs);
    platform::sim::SimOptions options;
    // StartSimDoor takes a node number, so the machine is started directly here to allow a missing
    // or malformed argument.
    options.arguments = c.arguments;
    options.environment["SYSTEM"] = bbs.dir;
    platform::sim::StartSimMachine(options);
    ResetDoorRuntime();
    EXPECT_EQ(RunDoor(), 0);
    const auto& lines = platform::sim::LogLines();
    ASSERT_EQ(lines.size(), 1u) << Join(lines);
    EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    // The CONFIG.n case lists only the beginning of its message, so the end is checked apart; 13
    // is the length of this text.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 13), "(exit code 0)");
  }
}

// The session has begun when the file fails, so the log holds its start and then an end with the
// error, whose code must match the one RunDoor returns.
TEST(SessionLog, AFileThatFailsMidSessionEndsItWithTheError) {
  SimBbs bbs;
  bbs.Write();
  // The capture file cannot be made: its folder is gone by the time Alt-Q asks.
  bbs.config.SetString(HostConfigField::captureDirectory, bbs.dir + "/gone", 79);
  bbs.Write();
  StartSimDoor(bbs);
  ScheduleExtendedKey(NowMs() + 1000, ScanAltQ);
  const int code = RunDoor();
  EXPECT_NE(code, 0);
  const auto& lines = platform::sim::LogLines();
  ASSERT_EQ(lines.size(), 2u) << Join(lines);
  EXPECT_EQ(lines[0], Local);
  EXPECT_EQ(lines[1].substr(0, 36), "node 1: session end: error: I/O erro");
  EXPECT_NE(lines[1].find("SXCAP1.CAP"), std::string::npos) << lines[1];
  const std::string end = " (exit code " + std::to_string(code) + ")";
  EXPECT_EQ(lines[1].substr(lines[1].size() - end.size()), end);
}

}  // namespace
