#include "door/key_poll.h"

#include <cstdint>

#include "door/chat.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/host_records.h"
#include "door/output.h"
#include "door/session_time.h"
#include "door/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "serial/port_core.h"
#include "serial/port_helpers.h"

CursorKeySet CursorKeys;
bool InputInterrupted = false;
bool ChatActive = false;
bool LastKeyLocal = false;

namespace {

constexpr uint8_t Esc = 27;

// The bytes of a cursor key leave the caller's terminal together with its
// ESC; half a second per byte is ample behind a slow modem and still hands a
// lone ESC back promptly.
constexpr uint32_t EscapeByteWaitTicks = 9;

bool RemoteSession() { return !DoorInfo.Flag(DoorInfoField::localSession) && SessionPort != nullptr; }

[[noreturn]] void EndForCarrierLoss() {
  DoorInfo.SetFlag(DoorInfoField::carrierLost, true);
  EndSession(platform::SessionEnd::CarrierLost);
}

// The next byte of a caller's escape sequence. Gives up when none comes in
// time; a carrier lost while waiting ends the session as at the start of a
// poll.
bool TakeSequenceByte(uint8_t& byte) {
  uint32_t start = platform::BiosTicks();
  for (;;) {
    if (PortDriver.InputWaiting(SessionPort)) {
      PortDriver.TakeByte(SessionPort, byte);
      return true;
    }
    if (!CarrierPresent(SessionPort)) EndForCarrierLoss();
    if (TicksSince(start) > EscapeByteWaitTicks) return false;
    // A byte or a lost carrier ends the wait sooner; the tick only then.
    platform::NothingBeforeTick((start + EscapeByteWaitTicks + 1) % platform::TicksPerDay);
  }
}

// The two bytes after a caller's ESC, consumed whether or not they name a
// cursor key. A sequence cut short is dropped.
void ReadCursorSequence() {
  uint8_t b1 = 0, b2 = 0;
  if (!TakeSequenceByte(b1) || !TakeSequenceByte(b2)) return;
  if (b1 != '[') return;
  switch (b2) {
    case 'A': CursorKeys.up = true; break;
    case 'B': CursorKeys.down = true; break;
    case 'C': CursorKeys.right = true; break;
    case 'D': CursorKeys.left = true; break;
    case 'H': CursorKeys.home = true; break;
    case 'K': CursorKeys.end = true; break;
    default: break;
  }
}

void RedrawFlags() {
  if (DoorInfo.Flag(DoorInfoField::statusLineOn)) DrawStatus(StatusFlags);
}

void ToggleAndRedraw(size_t field) {
  DoorInfo.ToggleFlag(field);
  RedrawFlags();
}

void SendMacro(int number) {
  ShortString macro = HostConfig.String(SysopMacroOffset(number));
  // A length byte past the field's capacity would run into the next macro.
  WriteCoded(macro.Sub(0, HostConfigField::sysopMacroCapacity));
  InputInterrupted = true;
}

void DoSysopKey(uint8_t scan) {
  switch (scan) {
    case ScanAltQ:
      DoorInfo.ToggleFlag(DoorInfoField::captureOn);
      if (DoorInfo.Flag(DoorInfoField::captureOn))
        OpenCaptureFile();
      else
        CloseCaptureFile();
      RedrawFlags();
      break;
    case ScanAltA:
      GraphicsMode = IsAnsiMode(GraphicsMode) ? "ASC" : "ANS";
      RedrawFlags();
      break;
    case ScanAltS: ToggleAndRedraw(DoorInfoField::statusFlagS); break;
    case ScanAltF: ToggleAndRedraw(DoorInfoField::statusFlagF); break;
    case ScanAltC: ToggleAndRedraw(DoorInfoField::sysopAvailable); break;
    case ScanAltH:
    case ScanAltX:
      EndSession(platform::SessionEnd::SysopKey);  // does not return
      break;
    case ScanF1:
      InputInterrupted = true;
      ChatActive = !ChatActive;
      SysopChat();
      // The polls made inside the chat cleared both.
      InputInterrupted = true;
      CursorKeys = {};
      break;
    case ScanF10: ToggleStatusLine(); break;
    case ScanHome: CursorKeys.home = true; break;
    case ScanUp: CursorKeys.up = true; break;
    case ScanPgUp: AdjustTime(TimeStepSeconds); break;
    case ScanLeft: CursorKeys.left = true; break;
    case ScanRight: CursorKeys.right = true; break;
    case ScanEnd: CursorKeys.end = true; break;
    case ScanDown: CursorKeys.down = true; break;
    case ScanPgDn: AdjustTime(-TimeStepSeconds); break;
    default:
      if (scan >= ScanShiftF1 && scan <= ScanCtrlF10) SendMacro(scan - ScanShiftF1 + 1);
      break;
  }
}

}  // namespace

uint8_t PollKey() {
  CursorKeys = {};
  InputInterrupted = false;
  uint8_t key = 0;

  bool remote = RemoteSession();
  if (remote && !CarrierPresent(SessionPort)) EndForCarrierLoss();

  // A local key wins the poll. The caller's byte is then left in the ring for
  // the next poll rather than thrown away, so that neither side loses
  // keystrokes when both type at once (in a chat above all).
  bool localWaiting = platform::KeyWaiting();
  if (remote && !localWaiting && PortDriver.InputWaiting(SessionPort)) {
    PortDriver.TakeByte(SessionPort, key);
    LastKeyLocal = false;
    if (key == Esc) ReadCursorSequence();
  }

  if (localWaiting) {
    key = platform::ReadKey();
    LastKeyLocal = true;
    if (key == Esc && ChatActive) {
      InputInterrupted = true;
      ChatActive = false;
      SysopChat();
    } else if (key == 0 && platform::KeyWaiting()) {
      DoSysopKey(platform::ReadKey());
      key = 0;
    }
  }

  if (key != 0) LastActivityTick = platform::BiosTicks();
  CheckSessionTime();
  return key;
}
