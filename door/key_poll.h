#pragma once
// The door's single input primitive and the sysop's command keys.

#include <cstdint>

// Scan codes of the sysop's keys (the second byte of an extended key).
enum : uint8_t {
  ScanAltQ = 16,
  ScanAltA = 30,
  ScanAltS = 31,
  ScanAltF = 33,
  ScanAltH = 35,
  ScanAltX = 45,
  ScanAltC = 46,
  ScanF1 = 59,
  ScanF10 = 68,
  ScanHome = 71,
  ScanUp = 72,
  ScanPgUp = 73,
  ScanLeft = 75,
  ScanRight = 77,
  ScanEnd = 79,
  ScanDown = 80,
  ScanPgDn = 81,
  ScanShiftF1 = 84,
  ScanCtrlF10 = 103,
};

struct CursorKeySet {
  bool up = false, down = false, left = false, right = false, home = false, end = false;
};

extern CursorKeySet CursorKeys;
extern bool InputInterrupted;
extern bool ChatActive;
extern bool LastKeyLocal;

uint8_t PollKey();
