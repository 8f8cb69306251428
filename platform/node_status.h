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

struct NodeStatus {
  uint8_t node = 0;
  ShortString caller;
  bool remote = false;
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

// A page begins (reason: what the caller typed), and how it ended.
void NotePageStart(const ShortString& reason);
void NotePageEnd(PageOutcome outcome);

}  // namespace platform
