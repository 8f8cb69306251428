/*
 * Passes what the door reports about its node and its pages to the installed machine first and
 * then, when there is one, to the session log. The reader given to ServeNode is kept for later
 * callers, and the page-answer setting is parsed once per check into a variable that
 * PageAnswerSetting returns.
 */
#include "platform/node_status.h"

#include "platform/machine.h"
#include "platform/session_log.h"
#include "platform/settings.h"

namespace platform {

namespace {
NodeStatusReader Reader = nullptr;
PageAnswer Answer = PageAnswer::LeaveKey;
}  // namespace

void CheckPageAnswerSetting() {
  // Set first, so that an empty value or "key" ends at the default even after an earlier check
  // chose chat.
  Answer = PageAnswer::LeaveKey;
  const std::string text = CurrentMachine().EnvironmentValue("CHIMEWELL_ANSWER");
  if (text == "chat")
    Answer = PageAnswer::OpenChat;
  else if (!text.empty() && text != "key")
    RejectSetting("CHIMEWELL_ANSWER", text, "key (the default: the key is left for the BBS) or chat");
}

PageAnswer PageAnswerSetting() { return Answer; }

const char* PageOutcomeText(PageOutcome outcome) {
  switch (outcome) {
    case PageOutcome::Answered: return "answered";
    case PageOutcome::Unanswered: return "unanswered";
    case PageOutcome::CallerGone: return "caller-gone";
  }
  return "unanswered";
}

void ServeNode(uint8_t node, NodeStatusReader reader) {
  Reader = reader;
  CurrentMachine().ServeNode(node);
  // The session has begun: the log says who, and on which line.
  if (SessionLog* log = CurrentSessionLog()) {
    NodeStatus status;
    // With a log the reader runs at once, so the door's state must be ready before ServeNode is
    // called.
    reader(status);
    std::string line;
    // A local session or port 0 leaves the line empty; port 2 with CHIMEWELL_COM2 set to "x" gives
    // "COM2 (x)".
    if (status.remote && status.comPort != 0) {
      const std::string com = "COM" + std::to_string(status.comPort);
      const std::string setting = CurrentMachine().EnvironmentValue(("CHIMEWELL_" + com).c_str());
      line = setting.empty() ? com : com + " (" + setting + ")";
    }
    log->SessionStarted(status, line);
  }
}

NodeStatusReader CurrentNodeStatusReader() { return Reader; }

void NotePageStart(const ShortString& reason) {
  CurrentMachine().PageStarted(reason.Str());
  if (SessionLog* log = CurrentSessionLog()) log->PageStarted(reason.Str(), CurrentMachine().NowMs());
}

void NotePageEnd(PageOutcome outcome) {
  CurrentMachine().PageEnded(outcome);
  if (SessionLog* log = CurrentSessionLog()) log->PageEnded(outcome, CurrentMachine().NowMs());
}

}  // namespace platform
