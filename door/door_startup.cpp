#include "door/door_startup.h"

#include "door/key_poll.h"
#include "door/session_time.h"
#include "door/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/node_status.h"
#include "platform/pc/video.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "serial/port_helpers.h"

uint8_t NodeNumber = 0;
ShortString BbsDirectory;
platform::TextFile CaptureFile;
ComPort* SessionPort = nullptr;
ShortString GraphicsMode = "ASC";
uint8_t WindowBottom = 25;
uint8_t LocalCol = 1;
uint8_t LocalRow = 1;
uint32_t SessionStartTick = 0;
uint32_t StatusRefreshTick = 0;
uint32_t LastActivityTick = 0;
bool TimeWarningGiven = false;

const char* const DoorBanner = "Chimewell 1.0b - Sysop Pager Door";

namespace {

constexpr int MaxPathText = 80;
constexpr uint16_t ShutdownDrainTicks = 100;
constexpr int ComPortCount = 8;

platform::ExitStep PreviousExitStep = nullptr;

// Buffered capture text reaches the disk however the program ends.
void FlushCaptureAtExit() {
  platform::ExitChainHead = PreviousExitStep;
  if (platform::TextFileOpen(CaptureFile)) platform::CloseTextFile(CaptureFile);
}

// A message on the local console that is not the framed error screen.
// What the sysop's consoles list for this node.
void ReadNodeStatus(platform::NodeStatus& status) {
  status.node = NodeNumber;
  status.caller = DoorInfo.String(DoorInfoField::userName);
  status.remote = !DoorInfo.Flag(DoorInfoField::localSession);
  status.chat = ChatActive;
  status.secondsLeft = TimeLeft();
  status.pagePending = DoorInfo.Flag(DoorInfoField::pagePending);
}

void ShowStartupLine(const ShortString& text) {
  for (int i = 0; i < text.Length(); ++i) platform::WriteChar(text[i]);
  platform::WriteLineEnd();
  platform::CurrentMachine().ReportText(text.Str() + "\n");
}

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

}  // namespace

void CheckIo(int errorNumber, const char* operation, const ShortString& path) {
  if (errorNumber != platform::DosOk) platform::IoErrorExit(errorNumber, operation, path);
}

ShortString HostConfigPath() { return BbsDirectory + "CONFIG." + DecimalText(NodeNumber); }

ShortString DoorInfoPath() {
  return HostConfig.String(HostConfigField::doorDirectory) + "\\SXDOOR." + DecimalText(NodeNumber);
}

ShortString CapturePath() {
  return HostConfig.String(HostConfigField::captureDirectory) + "\\SXCAP" + DecimalText(NodeNumber) + ".CAP";
}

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

uint8_t WindowTopRow() { return DoorInfo.Flag(DoorInfoField::statusLineOn) ? StatusPanelRows + 1 : 1; }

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

  // 1. The node number.
  if (platform::ArgumentCount() == 0) FatalStartupError("Usage  : chimewell <Node Number>");
  int32_t node = 0;
  if (!ParseNumberText(ShortString(platform::Argument(1)).Sub(0, MaxPathText), node) || node < 1 || node > 255)
    FatalStartupError("\xFE Invalid Node Number!");
  NodeNumber = static_cast<uint8_t>(node);

  // 2. The BBS directory, ending in a separator. On the host "/" ends a
  // directory as well as "\", so /srv/bbs/ gets no second one.
  BbsDirectory = ShortString(platform::EnvironmentValue("SYSTEM")).Sub(0, MaxPathText);
  if (BbsDirectory.Empty())
    FatalStartupError(
        "\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
        "\xFE Example: SET SYSTEM=C:\\BBS\\");
  if (!IsSeparator(BbsDirectory[BbsDirectory.Length() - 1])) BbsDirectory = (BbsDirectory + "\\").Sub(0, MaxPathText);

  // 3. CONFIG.n, read only: the door never writes it.
  ShortString configPath = HostConfigPath();
  if (!platform::FileExists(configPath))
    FatalStartupError("\xFE File Not Found: " + UpperCase(BbsDirectory) + "CONFIG." + DecimalText(NodeNumber));
  std::memset(HostConfig.bytes, 0, sizeof HostConfig.bytes);
  platform::RecordFile file;
  CheckIo(platform::OpenRecordFile(file, configPath, HostConfigRecord::RecordSize, platform::FileSharing::DenyNone),
          "open", configPath);
  int readResult = platform::ReadRecord(file, HostConfig.bytes);
  if (readResult != platform::DosOk) {
    platform::CloseRecordFile(file);
    CheckIo(readResult, "read", configPath);
  }
  CheckIo(platform::CloseRecordFile(file), "close", configPath);

  // 4. SXDOOR.n.
  ShortString infoPath = DoorInfoPath();
  if (!platform::FileExists(infoPath))
    FatalStartupError("\xFE File Not Found: " + UpperCase(HostConfig.String(HostConfigField::doorDirectory)) +
                      "\\SXDOOR." + DecimalText(NodeNumber));
  CheckIo(platform::OpenRecordFile(file, infoPath, DoorInfoRecord::RecordSize, platform::FileSharing::Compatibility),
          "open", infoPath);
  // The open is for reading and writing: a read-only SXDOOR.n is refused now,
  // before the session changes anything the door could not give back.
  if (!file.writable) {
    platform::CloseRecordFile(file);
    CheckIo(platform::DosAccessDenied, "open", infoPath);
  }
  readResult = platform::ReadRecord(file, DoorInfo.bytes);
  if (readResult != platform::DosOk) {
    platform::CloseRecordFile(file);
    CheckIo(readResult, "read", infoPath);
  }
  CheckIo(platform::CloseRecordFile(file), "close", infoPath);

  // 5. Capture.
  if (DoorInfo.Flag(DoorInfoField::captureOn)) OpenCaptureFile();

  // 6. The caller's port.
  if (!DoorInfo.Flag(DoorInfoField::localSession)) {
    uint8_t comPort = HostConfig.Byte(HostConfigField::comPortNumber);
    // The address table has eight entries; refuse others before any port call.
    if (comPort < 1 || comPort > ComPortCount) {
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
    PortDriver.ApplyLineSettings(SessionPort, DoorInfo.Int32(DoorInfoField::portBaud), 0, 8, 1);
    ClearPortOptions(SessionPort, PortOptionRestoreOnClose | PortOptionDropLinesOnClose);
    SetDtr(SessionPort, true);
    SetRts(SessionPort, true);
  }

  // The node is up: from here on it may be watched from outside.
  platform::ServeNode(NodeNumber, ReadNodeStatus);

  // 7. The working terminal mode.
  GraphicsMode = DoorInfo.String(DoorInfoField::hostGraphicsMode) == "ANS" ? "ANS" : "ASC";

  // 8. The local window below the status panel.
  const bool statusLine = DoorInfo.Flag(DoorInfoField::statusLineOn);
  LocalCol = static_cast<uint8_t>(platform::CursorColumn());
  LocalRow = static_cast<uint8_t>(platform::CursorRow());
  WindowBottom = static_cast<uint8_t>(platform::WindowBottomRow());
  platform::SetWindow(1, WindowTopRow(), platform::ScreenColumns, WindowBottom);

  // 9. Stamps.
  StatusRefreshTick = platform::BiosTicks();
  LastActivityTick = platform::BiosTicks();
  TimeWarningGiven = false;

  // 10. The panel.
  if (statusLine) {
    DrawStatus(StatusPaint);
    DrawStatus(StatusFull);
  }

  // 11. The cursor back where it was.
  if (statusLine) {
    platform::MoveCursor(LocalCol, LocalRow - 2);
    // A cursor that stood on the panel's rows stays at the window's top-left;
    // coded output starts there too instead of writing over the panel.
    if (LocalRow < 3) {
      LocalCol = 1;
      LocalRow = 3;
    }
  } else {
    platform::MoveCursor(LocalCol, LocalRow - 1);
    platform::WriteLineEnd();
  }
}

void EndSession() {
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
