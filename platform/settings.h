#pragma once
// The one rule for the host's settings (CHIMEWELL_SPEAKER, CHIMEWELL_ROWS,
// CHIMEWELL_HEAP_BYTES, CHIMEWELL_ADAPTER, CHIMEWELL_COM1 to CHIMEWELL_COM8):
// a malformed value stops start-up with a message that quotes it and lists the
// forms allowed. The machine is being set up when a setting is read, before
// the local console can show anything, so the failure is held here: whoever
// read the setting goes on with its default and the door's start-up, its first
// step, shows the failure framed as every other start-up failure (on the local
// screen, and on standard error when the console is headless) and ends with
// the same exit code, 0.
//
// An unset setting and one set to the empty text both mean "use the default".

#include <string>

namespace platform {

// The value of `name` is not one of the allowed forms. allowedForms is shown
// after "Allowed: ", e.g. "25 to 50" or "vga, mcga, ega, ega-mono, cga, mda";
// keep it under 140 characters so the whole message fits the screen's text.
void RejectSetting(const char* name, const std::string& value, const std::string& allowedForms);

// The value is well formed but cannot be carried out (a device that will not
// open, an address that refuses); reason says why, e.g. "connection refused".
void SettingFailed(const char* name, const std::string& value, const std::string& reason);

// True once a setting was rejected or failed. Code that would wait for
// something before start-up (a caller on a listening socket, a pty being
// opened) checks this first: the run is going to stop.
bool SettingFailurePending();

// The start-up message of the first rejection or failure (two lines joined by
// CR LF, each beginning with 0xFE); "" when there is none. Later ones are not
// shown: the sysop mends one setting at a time.
std::string SettingFailureText();

// Forgets every rejection, for a fresh machine in the tests.
void ClearSettingFailures();

}  // namespace platform
