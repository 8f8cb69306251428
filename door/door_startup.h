#pragma once
// The frame of every run: start-up and the one orderly end. The state it sets
// up is in door_state.h.

#include <cstdint>

#include "door/door_state.h"
#include "door/host_records.h"
#include "platform/session_log.h"
#include "platform/short_string.h"

// The caller's port's input and output rings, in bytes each.
constexpr uint16_t DoorRingSize = 1000;

// The banner of the framed error screen.
extern const char* const DoorBanner;

void DoorInit();
void DoorStartup();
[[noreturn]] void FatalStartupError(const ShortString& message);
void OpenCaptureFile();
void DoorShutdown();
// The orderly end of a session from inside it (the sysop's keys, carrier
// loss, the time and inactivity limits): the reason to the session log,
// DoorShutdown, then exit code 0.
[[noreturn]] void EndSession(platform::SessionEnd why);

// The capture file's close, with the I/O error exit on failure.
void CloseCaptureFile();
