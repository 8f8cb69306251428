#pragma once
// The frame of every run: start-up, the door's working state and the one
// orderly end.

#include <cstdint>

#include "door/host_records.h"
#include "platform/files.h"
#include "platform/short_string.h"
#include "serial/port_core.h"

// The caller's port's input and output rings, in bytes each.
constexpr uint16_t DoorRingSize = 1000;

extern uint8_t NodeNumber;
extern ShortString BbsDirectory;
extern platform::TextFile CaptureFile;
extern ComPort* SessionPort;
extern ShortString GraphicsMode;  // "ANS" or "ASC"
extern uint8_t WindowBottom;
extern uint8_t LocalCol;
extern uint8_t LocalRow;
extern uint32_t SessionStartTick;
extern uint32_t StatusRefreshTick;
extern uint32_t LastActivityTick;
extern bool TimeWarningGiven;

// The local window's top screen row: the row below the status panel, else 1.
uint8_t WindowTopRow();

// The banner of the framed error screen.
extern const char* const DoorBanner;

void DoorInit();
void DoorStartup();
[[noreturn]] void FatalStartupError(const ShortString& message);
void OpenCaptureFile();
void DoorShutdown();
// The orderly end of a session from inside it (the sysop's keys, carrier
// loss, the time and inactivity limits): DoorShutdown, then exit code 0.
[[noreturn]] void EndSession();

// The paths the door builds for node NodeNumber.
ShortString HostConfigPath();
ShortString DoorInfoPath();
ShortString CapturePath();

// The capture file's close, with the I/O error exit on failure.
void CloseCaptureFile();

// Writes through the I/O error exit when the host file operation failed.
void CheckIo(int errorNumber, const char* operation, const ShortString& path);
