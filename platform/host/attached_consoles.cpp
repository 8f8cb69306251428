/*
 * Keeps a console server open for one node at a time and sends it screen and status changes. The
 * server is given Status as a callback, so the methods first set the fields it reads and then ask
 * for a publish. Starting or ending a page also runs the command in CHIMEWELL_PAGE_COMMAND, if one
 * is set.
 */
#include "platform/host/attached_consoles.h"

#include <cstdlib>

#include "platform/host/console_socket.h"
#include "platform/host/page_alert.h"

namespace platform::host {

// The callback holds this, so the object must stay at its address while the server exists.
AttachedConsoles::AttachedConsoles(ConsoleServer::ImageSource image, Say say)
    : server_(std::move(image), [this] { return Status(); }), say_(std::move(say)) {}

void AttachedConsoles::Serve(int node) {
  const bool served = server_.Serving() && node == node_;
  waitingForCaller_ = false;
  if (served) {
    server_.PublishStatus();
    return;
  }
  if (server_.Serving()) server_.Close();
  node_ = node;
  std::string message;
  if (!server_.Open(node, console::RunDirectory(), message)) say_("chimewell: " + message + "\n");
}

void AttachedConsoles::ServeWhileWaiting(int node) {
  Serve(node);
  waitingForCaller_ = true;
  server_.PublishStatus();
}

void AttachedConsoles::ScreenChanged(uint64_t nowMs, uint64_t intervalMs) {
  if (!server_.Attached()) return;
  // A change inside the interval is not sent now but left to a later publish. An interval of 0
  // turns the limit off.
  if (intervalMs != 0 && nowMs - lastPublishMs_ < intervalMs) return;
  // Only what differs from what the consoles were sent goes out.
  server_.Publish();
  lastPublishMs_ = nowMs;
}

console::StatusReport AttachedConsoles::Status() const {
  console::StatusReport report;
  report.node = static_cast<uint8_t>(node_);
  if (NodeStatusReader reader = CurrentNodeStatusReader()) {
    NodeStatus status;
    reader(status);
    report.remote = status.remote;
    report.chat = status.chat;
    report.secondsLeft = status.secondsLeft;
    report.pagePending = status.pagePending;
    report.caller = status.caller.Str();
  }
  report.paging = paging_;
  // reason_ outlives the page, since the command run at its end still needs it, so it is reported
  // only while paging.
  if (paging_) report.reason = reason_;
  report.waitingForCaller = waitingForCaller_;
  return report;
}

void AttachedConsoles::RunCommand(const char* outcome) {
  const char* command = std::getenv("CHIMEWELL_PAGE_COMMAND");
  if (command == nullptr || *command == '\0') return;
  PageAlert alert;
  alert.node = node_;
  if (NodeStatusReader reader = CurrentNodeStatusReader()) {
    NodeStatus status;
    reader(status);
    alert.caller = status.caller.Str();
  }
  alert.reason = reason_;
  alert.outcome = outcome;
  std::string error;
  if (!RunPageCommand(command, alert, error)) say_("chimewell: " + error + "\n");
}

void AttachedConsoles::PageStarted(const std::string& reason) {
  paging_ = true;
  reason_ = reason;
  server_.PublishStatus();
  RunCommand("paging");
}

void AttachedConsoles::PageEnded(PageOutcome outcome) {
  if (!paging_) return;
  paging_ = false;
  server_.PublishStatus();
  RunCommand(PageOutcomeText(outcome));
}

void AttachedConsoles::Close() {
  // Ends an open page first, so that the command hears of it; the publish after it sends what the
  // interval held back.
  if (paging_) PageEnded(PageOutcome::CallerGone);
  if (server_.Attached()) server_.Publish();
  server_.Close();
}

}  // namespace platform::host
