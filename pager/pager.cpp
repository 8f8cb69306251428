#include "pager/pager.h"

#include "door/chat.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/host_records.h"
#include "door/key_poll.h"
#include "door/line_input.h"
#include "door/output.h"
#include "serial/port_helpers.h"
#include "platform/console.h"
#include "platform/node_status.h"
#include "platform/short_string.h"

namespace {

constexpr const char* LogoLines[] = {
    "      @X03__/@X05\\@X03______/@X05\\@X03___",
    "@X01.---@X03_/ @X05____@X03 @X05\\@X03_ @X05.____/@X01---------------.",
    "@X01| @X02:.@X03\\@X05________/____|  @X07Chimewell 1.0b@X01 |",
    "@X01`-----------------------------------'@X07",
};

// The apostrophe of these two is 0xEF, as the BBS's screens show it.
constexpr const char* NoAnswerText = "@X07Sysop didn\xEF" "t answer your request, leave a comment instead!";
constexpr const char* SysopAwayText = "@X07Sysop ain\xEF" "t around, leave a comment instead!";
constexpr const char* NoReasonText = "@X07No reason!";
constexpr const char* ClosingLine = "@X07Returning you to the board's main menu...";
constexpr const char* ReasonPrompt = "@X07Reason@X03: @X07";
constexpr const char* PagingHeading = "@X07Paging op!";
constexpr const char* StatusLabel = "@X07Status@X03";

constexpr int ReasonLength = 55;
constexpr int PagePasses = 15;
constexpr unsigned PageStepMs = 100;
constexpr unsigned LowToneHz = 125;
constexpr unsigned HighToneHz = 250;

// The door does not look at the line during a page; whoever is told how it
// ended learns whether the caller was still there.
platform::PageOutcome UnansweredOutcome() {
  if (!DoorInfo.Flag(DoorInfoField::localSession) && SessionPort != nullptr && !CarrierPresent(SessionPort))
    return platform::PageOutcome::CallerGone;
  return platform::PageOutcome::Unanswered;
}

// The sysop who answers with a chat: the answering key is taken (an
// extended key is two reads), and the chat runs until either side ends it.
void ChatForTheAnswer() {
  if (platform::ReadKey() == 0 && platform::KeyWaiting()) platform::ReadKey();
  ChatActive = true;
  SysopChat();
}

void WriteClosing() {
  WriteCodedLine("");
  WriteCodedLine(ClosingLine);
}

}  // namespace

void RunPager() {
  for (const char* line : LogoLines) WriteCodedLine(line);
  if (DoorInfo.Flag(DoorInfoField::sysopAvailable))
    AskReason();
  else
    ReportSysopAway();
  DoorShutdown();
}

void AskReason() {
  WriteCoded(ReasonPrompt);
  ShortString reason = ReadLine(ReasonLength);
  if (!reason.Empty()) {
    platform::NotePageStart(reason);
    PageSysop();
  } else {
    ReportNoReason();
  }
}

void PageSysop() {
  WriteCodedLine(PagingHeading);
  WriteCoded(StatusLabel);
  for (int pass = 1; pass <= PagePasses; ++pass) {
    // The sysop's answer is a key left waiting: whatever runs after the door
    // gets to read it, unless the sysop answers with a chat here.
    if (platform::KeyWaiting()) {
      platform::StopTone();
      platform::NotePageEnd(platform::PageOutcome::Answered);
      if (platform::PageAnswerSetting() == platform::PageAnswer::OpenChat) ChatForTheAnswer();
      return;
    }
    platform::Delay(PageStepMs);
    WriteCoded(". ");
    platform::Delay(PageStepMs);
    platform::Tone(LowToneHz);
    platform::Delay(PageStepMs);
    platform::Tone(HighToneHz);
  }
  WriteCodedLine(".");
  platform::StopTone();
  platform::NotePageEnd(UnansweredOutcome());
  WriteCodedLine(NoAnswerText);
  WriteClosing();
}

void ReportNoReason() {
  WriteCodedLine(NoReasonText);
  WriteClosing();
}

void ReportSysopAway() {
  WriteCodedLine(SysopAwayText);
  WriteClosing();
}
