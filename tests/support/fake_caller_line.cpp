/*
 * Plays a remote caller by replacing slots of PortDriver with functions that work on a timed queue
 * of input and a string of output. Attach saves the driver and points SessionPort at the object's
 * own record; Detach undoes both. The slots are plain functions that find their object through
 * Line, so one line can be active at a time.
 */
#include "support/fake_caller_line.h"

#include "door/door_startup.h"
#include "door/host_records.h"
#include "platform/pc/uart_registers.h"
#include "platform/sim/sim_machine.h"

namespace {

FakeCallerLine* Line = nullptr;  // the attached line

bool LineInputWaiting(ComPort*) {
  // Only the front entry is compared with the clock, so a byte queued behind a later one waits for
  // it.
  return !Line->incoming.empty() && Line->incoming.front().first <= platform::sim::NowMs();
}
// Call only after LineInputWaiting has returned true: the queue is not checked for being empty
// here.
void LineTakeByte(ComPort*, uint8_t& byte) {
  byte = Line->incoming.front().second;
  Line->incoming.pop_front();
}
constexpr uint8_t LinesUp = uart::MsrDcd | uart::MsrDsr | uart::MsrCts;

uint8_t LineModemStatus(ComPort*) {  // carrier, DSR and CTS until the drop
  return platform::sim::NowMs() >= Line->carrierDropMs ? LinesUp & ~uart::MsrDcd : LinesUp;
}
void LineBufferUsage(ComPort*, uint16_t& inputFree, uint16_t& outputFree, uint16_t& inputUsed,
                     uint16_t& outputUsed) {
  inputFree = outputFree = DoorRingSize;
  inputUsed = outputUsed = 0;
}
void LineQueueByte(ComPort*, uint8_t byte) { Line->sent += static_cast<char>(byte); }
void LineKick(ComPort*) {}
bool LineOutputRoom(ComPort*) { return true; }
void LineClosePort(ComPort*& port) {
  Line->closed = true;
  port = nullptr;
}

}  // namespace

void FakeCallerLine::Attach() {
  saved_ = PortDriver;
  Line = this;
  attached_ = true;
  PortDriver.InputWaiting = LineInputWaiting;
  PortDriver.TakeByte = LineTakeByte;
  PortDriver.ModemStatusImage = LineModemStatus;
  PortDriver.BufferUsage = LineBufferUsage;
  PortDriver.QueueByte = LineQueueByte;
  PortDriver.KickTransmitter = LineKick;
  PortDriver.OutputRoom = LineOutputRoom;
  PortDriver.ClosePort = LineClosePort;
  port_.modemStatus = LinesUp;
  port_.abortCheck = NeverAbort;
  port_.outputSize = DoorRingSize;
  DoorInfo.SetFlag(DoorInfoField::localSession, false);
  SessionPort = &port_;
}

void FakeCallerLine::Detach() {
  if (!attached_) return;
  PortDriver = saved_;
  attached_ = false;
  // Another line may have attached since, and its pointer must stay.
  if (Line == this) Line = nullptr;
  SessionPort = nullptr;
}

// Type(100, "abc", 50) makes the bytes due at 100, 150 and 200 ms.
void FakeCallerLine::Type(uint64_t atMs, const std::string& bytes, uint64_t gapMs) {
  for (unsigned char c : bytes) {
    incoming.push_back({atMs, c});
    atMs += gapMs;
  }
}
