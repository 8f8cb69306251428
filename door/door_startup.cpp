#include "door/door_startup.h"

#include "door/key_poll.h"
#include "door/session_time.h"
#include "door/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/node_status.h"
#include "platform/pc/com_ports.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/video.h"
#include "platform/process.h"
#include "platform/session_log.h"
#include "platform/settings.h"
#include "serial/port_helpers.h"

const char* const DoorBanner = "Chimewell 1.0b - Sysop Pager Door";

namespace {

constexpr int MaxPathText = 80;
constexpr uint16_t ShutdownDrainTicks = 100;

platform::ExitStep PreviousExitStep = nullptr;

// Buffered capture text reaches the disk however the program ends.
void FlushCaptureAtExit() {
  platform::ExitChainHead = PreviousExitStep;
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
}

// What the sysop's consoles list for this node.
void ReadNodeStatus(platform::NodeStatus& status) {
  status.node = NodeNumber;
  status.caller = DoorInfo.String(DoorInfoField::userName);
  status.remote = !DoorInfo.Flag(DoorInfoField::localSession);
  if (status.remote) status.comPort = HostConfig.Byte(HostConfigField::comPortNumber);
  status.chat = ChatActive;
  status.secondsLeft = TimeLeft();
  status.pagePending = DoorInfo.Flag(DoorInfoField::pagePending);
}

// A message on the local console that is not the framed error screen.
void ShowStartupLine(const ShortString& text) {
  for (int i = 0; i < text.Length(); ++i) platform::WriteChar(text[i]);
  platform::WriteLineEnd();
  platform::CurrentMachine().ReportText(text.Str() + "\n");
  platform::NoteFailure(text.Str());
}

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// The node number, the one argument, cut to 80 characters.
uint8_t ReadNodeNumber() {
  if (platform::ArgumentCount() == 0) FatalStartupError("Usage  : chimewell <Node Number>");
  int32_t node = 0;
  if (!ParseNumberText(ShortString(platform::Argument(1)).Sub(0, MaxPathText), node) || node < 1 || node > 255)
    FatalStartupError("\xFE Invalid Node Number!");
  return static_cast<uint8_t>(node);
}

// The BBS directory, ending in a separator. On the host "/" ends a directory
// as well as "\", so /srv/bbs/ gets no second one.
ShortString ReadBbsDirectory() {
  ShortString directory = ShortString(platform::EnvironmentValue("SYSTEM")).Sub(0, MaxPathText);
  if (directory.Empty())
    FatalStartupError(
        "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
        "\xFE Example: SET SYSTEM=C:\\BBS\\");
  if (!IsSeparator(directory[directory.Length() - 1])) directory = (directory + "\\").Sub(0, MaxPathText);
  return directory;
}

// What the door does with a host record after reading it.
enum class RecordUse {
  ReadOnly,     // CONFIG.n: the door never writes it
  WrittenBack,  // SXDOOR.n: rewritten at the end of the session
};

// Reads one host record whole from its file, which must exist; the file is
// closed again before the door goes on.
template <size_t Size>
void ReadHostRecord(HostRecord<Size>& record, const ShortString& path, platform::FileSharing sharing, RecordUse use) {
  if (!platform::FileExists(path)) FatalStartupError("\xFE File Not Found: " + UpperCase(path));
  std::memset(record.bytes, 0, sizeof record.bytes);
  platform::RecordFile file;
  CheckIo(platform::OpenRecordFile(file, path, Size, sharing), "open", path);
  // A record to be written back is refused now if it is read-only, before the
  // session changes anything the door could not give back.
  if (use == RecordUse::WrittenBack && !file.writable) {
    platform::CloseRecordFile(file);
    CheckIo(platform::DosAccessDenied, "open", path);
  }
  int readResult = platform::ReadRecord(file, record.bytes);
  if (readResult != platform::DosOk) {
    platform::CloseRecordFile(file);
    CheckIo(readResult, "read", path);
  }
  CheckIo(platform::CloseRecordFile(file), "close", path);
}

ShortString HexByte(uint8_t value) {
  static const char Digits[] = "0123456789ABCDEF";
  return ShortString(std::string{Digits[value >> 4], Digits[value & 15], 'h'});
}

// The port listens on its table entry's IRQ and vector. A UART whose
// interrupts arrive elsewhere would never be heard: the caller would get
// the logo and then nothing until the inactivity limit. The machine knows
// where they arrive; start-up stops, saying what would meet them.
void CheckInterruptRoute(uint8_t comPort) {
  uint8_t irq = 0, vector = 0;
  if (!platform::UartInterruptRoute(SessionPort->baseAddress, irq, vector)) return;
  if (irq == SessionPort->irq && vector == SessionPort->irqVector) return;
  const ShortString com = "COM" + DecimalText(comPort);
  ShowStartupLine("\xFE Failed to open port: " + com + "'s UART interrupts on IRQ " + DecimalText(irq) + ", vector " +
                  HexByte(vector));
  const ShortString set = "IRQ " + DecimalText(SessionPort->irq) + ", vector " + HexByte(SessionPort->irqVector);
  // COM3 and COM4 take the address set of the machine, whatever CONFIG.n says.
  if (comPort == 3 || comPort == 4)
    ShowStartupLine("\xFE " + com + " takes " + set + " from the machine's address set: wire its UART there");
  else
    ShowStartupLine("\xFE CONFIG." + DecimalText(NodeNumber) + " gives " + set + "; IRQ " + DecimalText(irq) +
                    " with vector " + HexByte(vector) + " would meet it");
  platform::Halt(0);
}

// The caller's port named by CONFIG.n, opened and set up for the session:
// the caller's rate, 8 data bits, no parity, 1 stop bit, DTR and RTS raised,
// and both left raised when the port is closed.
void OpenSessionPort() {
  uint8_t comPort = HostConfig.Byte(HostConfigField::comPortNumber);
  // The address table has eight entries; refuse others before any port call.
  if (comPort < 1 || comPort > platform::ComPortCount) {
    ShowStartupLine("\xFE Failed to open port: COM" + DecimalText(comPort) + " is not COM1 to COM8");
    platform::Halt(0);
  }
  uint8_t comIndex = static_cast<uint8_t>(comPort - 1);
  PortDriver.DefinePortAddress(
      comIndex, static_cast<uint16_t>(NumberOf(HostConfig.String(HostConfigField::baseAddressOverride))),
      HostConfig.Byte(HostConfigField::irqOverride),
      static_cast<uint8_t>(NumberOf(HostConfig.String(HostConfigField::vectorOverride))));
  PortDriver.OpenPort(SessionPort, comIndex, DoorRingSize, DoorRingSize);
  if (AsyncStatus != StatusOk || SessionPort == nullptr) {
    ShowStartupLine("\xFE Failed to open port: " + DecimalText(AsyncStatus));
    platform::Halt(0);
  }
  CheckInterruptRoute(comPort);
  PortDriver.ApplyLineSettings(SessionPort, DoorInfo.Int32(DoorInfoField::portBaud), 0, 8, 1);
  ClearPortOptions(SessionPort, PortOptionRestoreOnClose | PortOptionDropLinesOnClose);
  SetDtr(SessionPort, true);
  SetRts(SessionPort, true);
}

// The local window below the status panel, from the cursor's row down to the
// screen's last; the cursor's place is kept as the local output position.
void PlaceWindow() {
  LocalCol = static_cast<uint8_t>(platform::CursorColumn());
  LocalRow = static_cast<uint8_t>(platform::CursorRow());
  WindowBottom = static_cast<uint8_t>(platform::WindowBottomRow());
  platform::SetWindow(1, WindowTopRow(), platform::ScreenColumns, WindowBottom);
}

// The cursor back on the screen position it had before the window was set.
void RestoreCursor() {
  if (DoorInfo.Flag(DoorInfoField::statusLineOn)) {
    platform::MoveCursor(LocalCol, LocalRow - StatusPanelRows);
    // A cursor that stood on the panel's rows stays at the window's top-left;
    // coded output starts there too instead of writing over the panel.
    if (LocalRow <= StatusPanelRows) {
      LocalCol = 1;
      LocalRow = StatusPanelRows + 1;
    }
  } else {
    platform::MoveCursor(LocalCol, LocalRow - 1);
    platform::WriteLineEnd();
  }
}

}  // namespace

void FatalStartupError(const ShortString& message) {
  platform::ClearWindow();
  platform::WriteText(DoorBanner);
  platform::WriteLineEnd();
  ShortString hyphens;
  for (int i = 0; i < 75; ++i) hyphens += '-';
  for (int i = 0; i < hyphens.Length(); ++i) platform::WriteChar(hyphens[i]);
  platform::WriteLineEnd();
  for (int i = 0; i < message.Length(); ++i) platform::WriteChar(message[i]);
  platform::WriteLineEnd();
  platform::CurrentMachine().ReportText(std::string(DoorBanner) + "\n" + hyphens.Str() + "\n" + message.Str() + "\n");
  platform::NoteFailure(message.Str());
  platform::Halt(0);
}

void OpenCaptureFile() {
  ShortString path = CapturePath();
  if (platform::FileExists(path))
    CheckIo(platform::AppendTextFile(CaptureFile, path), "append", path);
  else
    CheckIo(platform::CreateTextFile(CaptureFile, path), "create", path);
}

void CloseCaptureFile() {
  if (!platform::TextFileOpen(CaptureFile)) return;
  CheckIo(platform::CloseTextFile(CaptureFile), "close", CapturePath());
}

void DoorInit() {
  SessionStartTick = platform::BiosTicks();
  PreviousExitStep = platform::ExitChainHead;
  platform::ExitChainHead = FlushCaptureAtExit;
  DoorStartup();
}

void DoorStartup() {
  // A host setting the machine could not take stops the run before anything
  // of the door's own, framed like its other start-up failures.
  if (platform::SettingFailurePending()) FatalStartupError(platform::SettingFailureText());

  NodeNumber = ReadNodeNumber();
  BbsDirectory = ReadBbsDirectory();
  ReadHostRecord(HostConfig, HostConfigPath(), platform::FileSharing::DenyNone, RecordUse::ReadOnly);
  ReadHostRecord(DoorInfo, DoorInfoPath(), platform::FileSharing::Compatibility, RecordUse::WrittenBack);
  if (DoorInfo.Flag(DoorInfoField::captureOn)) OpenCaptureFile();
  if (!DoorInfo.Flag(DoorInfoField::localSession)) OpenSessionPort();

  // The node is up: from here on it may be watched from outside.
  platform::ServeNode(NodeNumber, ReadNodeStatus);

  GraphicsMode = IsAnsiMode(DoorInfo.String(DoorInfoField::hostGraphicsMode)) ? "ANS" : "ASC";
  PlaceWindow();
  StatusRefreshTick = platform::BiosTicks();
  LastActivityTick = platform::BiosTicks();
  TimeWarningGiven = false;
  if (DoorInfo.Flag(DoorInfoField::statusLineOn)) {
    DrawStatus(StatusPaint);
    DrawStatus(StatusFull);
  }
  RestoreCursor();
}

void EndSession(platform::SessionEnd why) {
  platform::NoteSessionEnd(why);
  DoorShutdown();
  platform::Halt(0);
}

void DoorShutdown() {
  if (DoorInfo.Flag(DoorInfoField::captureOn)) CloseCaptureFile();
  DoorInfo.SetInt32(DoorInfoField::secondsLeft, TimeLeft());
  ShortString infoPath = DoorInfoPath();
  CheckIo(platform::ReplaceFile(infoPath, DoorInfo.bytes, DoorInfoRecord::RecordSize), "write", infoPath);
  if (!DoorInfo.Flag(DoorInfoField::localSession) && SessionPort != nullptr) {
    DrainOutput(SessionPort, ShutdownDrainTicks);
    PortDriver.ClosePort(SessionPort);
  }
}
