#pragma once
// What the node is doing, for whoever watches it from outside the door: the
// host serves it to the sysop's consoles (their list of nodes) and runs the
// sysop's page command when a page starts and ends. The door only tells; it
// never learns who, if anyone, is watching.

#include <cstdint>

#include "platform/short_string.h"

namespace platform {

enum class PageOutcome : uint8_t {
  Answered,    // a key at the node's keyboard stopped the page
  Unanswered,  // every pass ran
  CallerGone,  // the caller's carrier was lost by the end of the page
};

// The outcome's word, as the page command and the log say it: "answered",
// "unanswered" or "caller-gone".
const char* PageOutcomeText(PageOutcome outcome);

struct NodeStatus {
  uint8_t node = 0;
  ShortString caller;
  bool remote = false;
  uint8_t comPort = 0;       // the caller's COM port, 1 to 8; 0 in a local session
  bool chat = false;         // a sysop chat is running
  int32_t secondsLeft = 0;
  bool pagePending = false;  // the caller's page waits for the sysop (the BBS's flag)
};

// Fills the status in from the door's state; called by the host at a
// platform call, when someone asks.
using NodeStatusReader = void (*)(NodeStatus& status);

// Start-up knows the node and its caller: the host may serve the node from now on.
void ServeNode(uint8_t node, NodeStatusReader reader);
// The reader ServeNode was given, nullptr before.
NodeStatusReader CurrentNodeStatusReader();

// What the key that answers a page does (CHIMEWELL_ANSWER): by default it
// ends the page and is left unread for whatever runs next; with "chat" it is
// taken and opens the sysop chat with the caller, for a BBS that never sees
// the door's keyboard.
enum class PageAnswer : uint8_t { LeaveKey, OpenChat };
PageAnswer PageAnswerSetting();
// Reads the setting when the machine is installed; a malformed value stops
// start-up as the other settings do.
void CheckPageAnswerSetting();

// A page begins (reason: what the caller typed), and how it ended.
void NotePageStart(const ShortString& reason);
void NotePageEnd(PageOutcome outcome);

}  // namespace platform
