#pragma once
// The door's working state for the whole run, set up by DoorStartup and moved
// by output, the sysop's keys and the time checks; what is derived from it
// (the node's file paths, the local window's top row, the ANSI mode's test);
// and CheckIo, which every host file operation of the door passes.

#include <cstdint>

#include "platform/files.h"
#include "platform/short_string.h"
#include "serial/port_core.h"

extern uint8_t NodeNumber;
extern ShortString BbsDirectory;  // ends in a separator
extern platform::TextFile CaptureFile;
extern ComPort* SessionPort;      // empty in a local session
extern ShortString GraphicsMode;  // "ANS" or "ASC"
// The local output position: the absolute screen column and row at which
// coded output writes its next character, and the local window's bottom row.
extern uint8_t WindowBottom;
extern uint8_t LocalCol;
extern uint8_t LocalRow;
extern uint32_t SessionStartTick;
extern uint32_t StatusRefreshTick;
extern uint32_t LastActivityTick;
extern bool TimeWarningGiven;

// Whether a graphics mode is ANSI ("ANS" exactly, same case), in which the
// caller is sent colour sequences; any other text is plain ASCII.
inline bool IsAnsiMode(const ShortString& mode) { return mode == "ANS"; }

// The local window's top screen row: the row below the status panel, else 1.
uint8_t WindowTopRow();

// The paths the door builds for node NodeNumber.
ShortString HostConfigPath();
ShortString DoorInfoPath();
ShortString CapturePath();

// Ends through the I/O error exit when the host file operation failed.
void CheckIo(int errorNumber, const char* operation, const ShortString& path);
