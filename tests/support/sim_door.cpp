/*
 * Runs the door program in-process on a simulated machine, against a throwaway BBS directory.
 * SimBbs makes that directory and default records in memory; a test edits the records and calls
 * Write before the door runs, because only Write puts them on disk. StartSimDoor points SYSTEM at
 * the directory, starts the machine and resets the door's globals, and then RunDoor or
 * RunDoorStartupOnly runs door code until it halts or returns. Those globals outlive a single run
 * in the test process, so each start goes through ResetDoorRuntime.
 */
#include "support/sim_door.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "door/ansi.h"
#include "door/door_startup.h"
#include "door/key_poll.h"
#include "door/output.h"
#include "pager/program.h"
#include "platform/process.h"
#include "screen/screen_writer.h"
#include "serial/port_core.h"
#include "serial/tick_timer.h"
#include "serial/uart.h"
#include "tools/host_file_maker.h"

SimBbs::SimBbs() {
  // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
  // string literal.
  char templ[] = "/tmp/chimewell-bbs-XXXXXX";
  if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = templ;
  HostFileSettings settings;
  settings.doorDirectory = dir;
  settings.captureDirectory = dir;
  BuildHostConfig(settings, config);
  BuildDoorInfo(settings, info);
}

SimBbs::~SimBbs() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void SimBbs::Write(int node) const {
  std::string error;
  std::string n = std::to_string(node);
  // The first failed write skips the second, so the exception carries the message of the file that
  // failed.
  if (!WriteRecordFile(dir + "/CONFIG." + n, config.bytes, sizeof config.bytes, error) ||
      !WriteRecordFile(dir + "/SXDOOR." + n, info.bytes, sizeof info.bytes, error))
    throw std::runtime_error(error);
}

DoorInfoRecord SimBbs::ReadDoorInfo(int node) const {
  DoorInfoRecord record;
  std::string error;
  if (!ReadRecordFile(dir + "/SXDOOR." + std::to_string(node), record.bytes, sizeof record.bytes, error))
    throw std::runtime_error(error);
  return record;
}

std::string SimBbs::ReadFile(const std::string& name) const {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SimBbs::Exists(const std::string& name) const { return std::filesystem::exists(dir + "/" + name); }

void ResetDoorRuntime() {
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
  std::memset(HostConfig.bytes, 0, sizeof HostConfig.bytes);
  std::memset(DoorInfo.bytes, 0, sizeof DoorInfo.bytes);
  NodeNumber = 0;
  BbsDirectory.Clear();
  SessionPort = nullptr;
  GraphicsMode = "ASC";
  WindowBottom = 25;
  LocalCol = 1;
  LocalRow = 1;
  SessionStartTick = StatusRefreshTick = LastActivityTick = 0;
  TimeWarningGiven = false;
  RemoteBackground = 0;
  LastVisibleCount = 0;
  AnsiMode = AnsiState::Ground;
  AnsiParams.Clear();
  SavedCol = SavedRow = 0;
  CursorKeys = {};
  InputInterrupted = false;
  ChatActive = false;
  LastKeyLocal = false;
  AsyncStatus = 0;
  // The loop takes references so that the table itself is cleared; ports are forgotten here, not
  // closed.
  for (ComPort*& entry : PortList) entry = nullptr;
  std::copy(std::begin(DefaultPortAddresses), std::end(DefaultPortAddresses), PortAddressTable);
  Com34AddressMode = 2;
}

void StartSimDoor(const SimBbs& bbs, int node, platform::sim::SimOptions options) {
  // Arguments the caller put in options are replaced, while its other environment entries stay.
  options.arguments = {std::to_string(node)};
  options.environment["SYSTEM"] = bbs.dir;
  platform::sim::StartSimMachine(options);
  ResetDoorRuntime();
}

int RunDoor() { return platform::sim::RunUntilHalt([] { ChimewellMain(); }); }

int RunDoorStartupOnly() {
  return platform::sim::RunUntilHalt([] {
    ScreenInit();
    PortCoreStartup();
    UartStartup();
    TimerStartup();
    DoorInit();
  });
}

bool StartDoorOnly(const SimBbs& bbs, int node, platform::sim::SimOptions options) {
  // Only -1 means that start-up returned; an exit code, even 0, means that it halted.
  StartSimDoor(bbs, node, std::move(options));
  return RunDoorStartupOnly() == -1;
}
