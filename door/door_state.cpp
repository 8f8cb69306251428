/*
 * Holds the door's run-wide state at its values before start-up and derives the window's top row
 * and the node's paths from it on each call. The paths are right only once NodeNumber,
 * BbsDirectory and HostConfig are filled.
 */
#include "door/door_state.h"

#include "door/host_records.h"
#include "door/status_line.h"
#include "platform/process.h"

uint8_t NodeNumber = 0;
ShortString BbsDirectory;
platform::TextFile CaptureFile;
ComPort* SessionPort = nullptr;
ShortString GraphicsMode = "ASC";
uint8_t WindowBottom = 25;
uint8_t LocalCol = 1;
uint8_t LocalRow = 1;
uint32_t SessionStartTick = 0;
uint32_t StatusRefreshTick = 0;
uint32_t LastActivityTick = 0;
bool TimeWarningGiven = false;

uint8_t WindowTopRow() { return DoorInfo.Flag(DoorInfoField::statusLineOn) ? StatusPanelRows + 1 : 1; }

ShortString HostConfigPath() { return BbsDirectory + "CONFIG." + DecimalText(NodeNumber); }

ShortString DoorInfoPath() {
  return HostConfig.String(HostConfigField::doorDirectory) + "\\SXDOOR." + DecimalText(NodeNumber);
}

ShortString CapturePath() {
  return HostConfig.String(HostConfigField::captureDirectory) + "\\SXCAP" + DecimalText(NodeNumber) + ".CAP";
}

void CheckIo(int errorNumber, const char* operation, const ShortString& path) {
  if (errorNumber != platform::DosOk) platform::IoErrorExit(errorNumber, operation, path);
}
