#pragma once
// Whole-door tests on the simulated machine: a BBS directory in a temporary
// folder with CONFIG.n and SXDOOR.n, and the program run in-process.

#include <cstdint>
#include <string>

#include "door/host_records.h"
#include "platform/sim/sim_machine.h"

struct SimBbs {
  SimBbs();   // a fresh temporary directory with records ready to edit
  ~SimBbs();  // removes the directory
  SimBbs(const SimBbs&) = delete;
  SimBbs& operator=(const SimBbs&) = delete;

  std::string dir;          // host path, also SYSTEM
  HostConfigRecord config;  // doorDirectory and captureDirectory point at dir
  DoorInfoRecord info;      // a local ANSI session: 3600 s left, sysop available, status line on

  void Write(int node = 1) const;  // CONFIG.node and SXDOOR.node into dir
  DoorInfoRecord ReadDoorInfo(int node = 1) const;
  std::string ReadFile(const std::string& name) const;  // "" when absent
  bool Exists(const std::string& name) const;
  std::string Capture(int node = 1) const { return ReadFile("SXCAP" + std::to_string(node) + ".CAP"); }
};

// Puts every global of the door runtime back as at program start.
void ResetDoorRuntime();

// Starts a fresh simulated machine with SYSTEM = bbs.dir and the node as the
// one argument, resets the door runtime and runs the whole program; answers
// the exit code. Keys may be scheduled after StartSimDoor and before RunDoor.
void StartSimDoor(const SimBbs& bbs, int node = 1, platform::sim::SimOptions options = {});
int RunDoor();

// Starts the machine and the door's start-up only (no pager), for tests that
// drive the runtime of a started door; answers false when start-up halted.
bool StartDoorOnly(const SimBbs& bbs, int node = 1, platform::sim::SimOptions options = {});
// The start order up to the door's start-up, on a machine StartSimDoor made;
// answers the exit code when start-up halted, -1 when it returned.
int RunDoorStartupOnly();
