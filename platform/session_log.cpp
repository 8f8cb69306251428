/*
 * Turns the events of one run into log lines and hands each to the sink at once, prefixed with the
 * node. SessionEnding, FailureShown and SignalEnding write nothing: they only store why the run is
 * ending, and Ended later chooses the closing line from what they stored. The Note functions at
 * the end forward to the installed machine's log and do nothing when it has none.
 */
#include "platform/session_log.h"

#include <signal.h>

#include "platform/machine.h"

namespace platform {

namespace {

const char* SessionEndText(SessionEnd why) {
  switch (why) {
    case SessionEnd::Done: return "done";
    case SessionEnd::SysopKey: return "sysop-key";
    case SessionEnd::TimeLimit: return "time-limit";
    case SessionEnd::Inactivity: return "inactivity";
    case SessionEnd::CarrierLost: return "carrier-lost";
  }
  return "done";
}

std::string SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signalNumber);
  }
}

// The message as the log shows it, its lines (the door's own CR LF) joined
// by a blank: a line's leading 0xFE mark and blank are the screen's, not the
// message's.
std::string FailureText(const std::string& message) {
  // Cuts at each CR LF, strips the mark and skips empty lines: "\xFE A\r\n\r\n\xFE B" becomes "A
  // B". A text ending in CR LF leaves start equal to size(), where substr still gives an empty
  // line.
  std::string text;
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find("\r\n", start);
    std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The cast matters where char is signed: 0xFE would then be negative and never equal the
    // constant.
    if (line.size() >= 2 && static_cast<uint8_t>(line[0]) == 0xFE && line[1] == ' ') line.erase(0, 2);
    if (!line.empty()) {
      if (!text.empty()) text += ' ';
      text += line;
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return text;
}

}  // namespace

SessionLog::SessionLog(Sink sink, const std::string& firstArgument) : sink_(std::move(sink)) {
  // The command line's text, as the BBS gave it: at most a few glyphs of it.
  node_ = firstArgument.empty() ? std::string("-") : firstArgument.substr(0, 16);
}

void SessionLog::Write(LogSeverity severity, const std::string& text) {
  if (sink_) sink_(severity, "node " + node_ + ": " + text);
}

// The node number replaces the command line's text before the first line is written, and started_
// makes Ended report a session end instead of a failed start-up.
void SessionLog::SessionStarted(const NodeStatus& status, const std::string& lineSetting) {
  node_ = std::to_string(status.node);
  started_ = true;
  std::string text = "session start: caller \"" + status.caller.Str() + "\", ";
  if (!status.remote)
    text += "local";
  else if (lineSetting.empty())
    text += "remote";
  else
    text += "remote on " + lineSetting;
  Write(LogSeverity::Info, text);
}

void SessionLog::PageStarted(const std::string& reason, uint64_t nowMs) {
  paging_ = true;
  pageStartMs_ = nowMs;
  Write(LogSeverity::Notice, "page: reason \"" + reason + "\"");
}

void SessionLog::PageEnded(PageOutcome outcome, uint64_t nowMs) {
  // With no page open this does nothing, so Ended can call it unconditionally.
  if (!paging_) return;
  paging_ = false;
  std::string text = std::string("page end: ") + PageOutcomeText(outcome);
  // Whole seconds, rounded down: 4900 ms gives 4. The subtraction is unsigned, so nowMs must not
  // be earlier than the page's start.
  if (outcome == PageOutcome::Answered) text += " after " + std::to_string((nowMs - pageStartMs_) / 1000) + " s";
  Write(LogSeverity::Notice, text);
}

void SessionLog::ChatStarted() {
  if (chatting_) return;
  chatting_ = true;
  Write(LogSeverity::Info, "chat start");
}

void SessionLog::ChatEnded() {
  if (!chatting_) return;
  chatting_ = false;
  Write(LogSeverity::Info, "chat end");
}

// The last reason given wins, whereas a failure or signal keeps the first.
void SessionLog::SessionEnding(SessionEnd why) { why_ = why; }

void SessionLog::FailureShown(const std::string& message) {
  // The first is what stopped the run.
  if (failure_.empty()) failure_ = FailureText(message);
}

void SessionLog::SignalEnding(int signalNumber) {
  if (signal_ == 0) signal_ = signalNumber;
}

void SessionLog::Ended(int exitCode, uint64_t nowMs) {
  if (ended_) return;
  ended_ = true;
  // A page or chat the end cut short ends with it.
  PageEnded(PageOutcome::CallerGone, nowMs);
  ChatEnded();
  const std::string code = " (exit code " + std::to_string(exitCode) + ")";
  // A signal outranks a failure, and both outrank the stored reason, which is written only for a
  // started session that had neither. That orderly line is also the only one without the exit
  // code.
  if (!started_) {
    if (signal_ != 0)
      Write(LogSeverity::Error, "start-up failed: stopped by " + SignalName(signal_) + code);
    else
      Write(LogSeverity::Error, "start-up failed: " + (failure_.empty() ? std::string("no message") : failure_) + code);
  } else if (signal_ != 0) {
    Write(LogSeverity::Notice, "session end: " + SignalName(signal_) + code);
  } else if (!failure_.empty()) {
    Write(LogSeverity::Error, "session end: error: " + failure_ + code);
  } else {
    Write(LogSeverity::Info, std::string("session end: ") + SessionEndText(why_));
  }
}

SessionLog* CurrentSessionLog() { return CurrentMachine().Log(); }

void NoteSessionEnd(SessionEnd why) {
  if (SessionLog* log = CurrentSessionLog()) log->SessionEnding(why);
}

void NoteChatStart() {
  if (SessionLog* log = CurrentSessionLog()) log->ChatStarted();
}

void NoteChatEnd() {
  if (SessionLog* log = CurrentSessionLog()) log->ChatEnded();
}

void NoteFailure(const std::string& message) {
  if (SessionLog* log = CurrentSessionLog()) log->FailureShown(message);
}

}  // namespace platform
