#pragma once
// The sysop's page command (CHIMEWELL_PAGE_COMMAND), run when a page starts
// and again when it ends, so a page can reach a phone, a chat channel or a
// desktop. The command is the sysop's own text, run by /bin/sh; the caller's
// data reaches it only in environment variables, never in its command line,
// so nothing a caller typed can change what runs. It runs detached: input
// from /dev/null, output to /dev/null, in a session of its own, reaped
// without the door waiting for it, so whatever it does the door carries on.

#include <string>
#include <vector>

#include "platform/node_status.h"

namespace platform::host {

struct PageAlert {
  int node = 0;
  std::string caller;   // code page 437, as the door has it
  std::string reason;
  std::string outcome;  // "paging", then "answered", "unanswered" or "caller-gone"
};

// The environment the command gets: this process's, with CHIMEWELL_NODE,
// CHIMEWELL_CALLER, CHIMEWELL_REASON and CHIMEWELL_PAGE_OUTCOME set (texts
// in UTF-8).
std::vector<std::string> PageCommandEnvironment(const PageAlert& alert);

// Starts the command and returns at once; false with the reason when it
// could not be started. The door never learns how the command ends.
bool RunPageCommand(const std::string& command, const PageAlert& alert, std::string& error);

}  // namespace platform::host
