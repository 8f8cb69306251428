#pragma once
// The log of sessions and pages, for a sysop who was away: who called, who
// paged and why, what came of it, how each session ended. The door tells
// the platform what happens, as it tells the node's status service; the
// machine turns the events into lines (SessionLog) and writes them where
// the host's setting says (platform/host/log_writer.h). The door never
// learns whether, or where, anything was written.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/node_status.h"

namespace platform {

// Why a session ends in order, as the door says just before it ends it.
enum class SessionEnd : uint8_t {
  Done,         // the pager's work is over, whatever its outcome
  SysopKey,     // Alt-H or Alt-X
  TimeLimit,    // the caller's time ran out
  Inactivity,   // the inactivity limit
  CarrierLost,  // the caller hung up
};

// The door's side.
void NoteSessionEnd(SessionEnd why);
void NoteChatStart();
void NoteChatEnd();
// A message of a failed start-up or of the I/O error exit, in code page 437
// as the screen shows it (lines joined by CR LF).
void NoteFailure(const std::string& message);

// How much a line matters, by syslog's numbers.
enum class LogSeverity : uint8_t { Error = 3, Notice = 5, Info = 6 };

// The words of the log. Each event becomes one line, "node N: ...", in code
// page 437 as the door has its texts, the caller's as they are: the writer
// adds the time and the program and shows every byte as its glyph
// (platform/host/log_writer.h), so no control byte and no line break of a
// caller's reaches the log, and no caller can forge a second line.
class SessionLog {
 public:
  using Sink = std::function<void(LogSeverity severity, const std::string& line)>;

  // firstArgument: the node as the command line gave it, for failures
  // before start-up knew the node.
  SessionLog(Sink sink, const std::string& firstArgument);

  // lineSetting: "COM1 (its CHIMEWELL_COM1 value)", "" in a local session.
  void SessionStarted(const NodeStatus& status, const std::string& lineSetting);
  void PageStarted(const std::string& reason, uint64_t nowMs);
  void PageEnded(PageOutcome outcome, uint64_t nowMs);
  void ChatStarted();
  void ChatEnded();
  void SessionEnding(SessionEnd why);
  void FailureShown(const std::string& message);
  void SignalEnding(int signalNumber);
  // The program ends with the code: the session's end (or the start-up's
  // failure) is written, a page or chat still open ended first.
  void Ended(int exitCode, uint64_t nowMs);

 private:
  void Write(LogSeverity severity, const std::string& text);

  Sink sink_;
  std::string node_;
  bool started_ = false, paging_ = false, chatting_ = false, ended_ = false;
  uint64_t pageStartMs_ = 0;
  SessionEnd why_ = SessionEnd::Done;
  std::string failure_;
  int signal_ = 0;
};

// The log of the installed machine, nullptr when it keeps none.
SessionLog* CurrentSessionLog();

}  // namespace platform
