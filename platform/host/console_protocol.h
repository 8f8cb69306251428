#pragma once
// What a door and an attached console say to each other over the node's
// socket. The door sends its screen (cells, cursor, mode), its speaker and,
// when asked, the node's status; the console sends keys. Every message is a
// frame: a type byte, a little-endian 16-bit payload length, the payload.
// Nothing but cells, a cursor and speaker events can come from the door, so
// nothing the caller sends reaches the sysop's terminal except as drawn cells.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/terminal_screen.h"
#include "platform/machine.h"

namespace platform::host::console {

constexpr uint8_t ProtocolVersion = 1;
// Room for a full screen of 50 rows.
constexpr size_t MaxPayload = 8192;

enum FrameType : uint8_t {
  // console → door; the first frame says what the console wants
  FrameAttach = 'A',  // watch and type
  FrameList = 'L',    // the node's status, then the door hangs up
  FrameKeys = 'K',    // (character, scan code) pairs
  // door → console
  FrameHello = 'H',    // version, node
  FrameScreen = 'S',   // rows, monochrome, cursor row, column, shown, then every cell
  FrameCells = 'C',    // row, column, then a run of (character, attribute) pairs
  FrameCursor = 'P',   // cursor row, column, shown
  FrameTone = 'T',     // hertz (16 bits), 0 for silence
  FrameBeep = 'B',     // what BEL sounds
  FrameStatus = 'N',   // the node's status (EncodeStatus); attached consoles get it again as it changes
  FrameReason = 'Q',   // the reason of the page in progress, just before its status
  FrameRefused = 'R',  // this peer is not served
};

void AppendFrame(std::string& out, uint8_t type, const std::string& payload = {});

// Splits a byte stream into frames, a byte at a time with a capped buffer.
class FrameReader {
 public:
  // Takes one byte; true when it completed a frame, now in Type()/Payload().
  // A length past MaxPayload breaks the stream: Broken() from then on.
  bool Feed(uint8_t byte);
  bool Broken() const { return broken_; }
  uint8_t Type() const { return type_; }
  const std::string& Payload() const { return payload_; }

 private:
  enum class State { Type, Length1, Length2, Payload } state_ = State::Type;
  uint8_t type_ = 0;
  size_t length_ = 0;
  std::string payload_;
  bool broken_ = false;
};

// A screen as a console shows it: the door keeps one for what it has sent,
// each console one for what it has received.
struct ScreenCopy {
  int rows = 0;  // 0: nothing received yet
  bool monochrome = false;
  int cursorRow = 0, cursorColumn = 0;
  bool cursorShown = false;
  std::vector<uint8_t> cells;  // 80 columns of (character, attribute) by rows

  ScreenImage Image() const;
};

// The frames that bring a console showing `shown` to `image`; `shown`
// becomes the image. Nothing when nothing changed.
void EncodeChanges(const ScreenImage& image, ScreenCopy& shown, std::string& out);
// One frame with the whole screen, for a console that has seen nothing.
void EncodeWhole(const ScreenCopy& screen, std::string& out);
// Applies a screen or cursor frame; false for one that does not fit the
// screen (a run past the row's end, a row past the bottom, a bad size).
bool ApplyScreenFrame(uint8_t type, const std::string& payload, ScreenCopy& screen);

// A node's status as consoles list it.
struct StatusReport {
  uint8_t node = 0;
  bool remote = false, chat = false, paging = false, pagePending = false;
  bool waitingForCaller = false;  // the door waits for its caller to connect (listen:)
  int32_t secondsLeft = 0;
  std::string caller;  // code page 437, at most 255 bytes
  std::string reason;  // what the caller typed for the page in progress, likewise; empty without one
  bool operator==(const StatusReport&) const = default;
};
// The status frame's payload; the reason goes in a frame of its own, which
// a console that does not know it passes over.
std::string EncodeStatus(const StatusReport& status);
bool DecodeStatus(const std::string& payload, StatusReport& status);
// Whether a watcher that was told `was` needs to hear `now`: anything but the
// time left changed, or the time left in whole minutes (as the status panel
// shows it), so that an idle door tells its watchers once a minute.
bool StatusNews(const StatusReport& was, const StatusReport& now);
// The frames that tell a status: the reason's while paging, then the status.
void AppendStatusFrames(const StatusReport& status, std::string& out);

// Gathers a status from the frames AppendStatusFrames sends.
class StatusFrames {
 public:
  // True when the frame completed a status, now in status; false for a
  // reason (kept for the status that follows) or a malformed status.
  bool Apply(uint8_t type, const std::string& payload, StatusReport& status);

 private:
  std::string reason_;
};

std::string EncodeKeys(const std::vector<KeyPair>& keys);

}  // namespace platform::host::console
