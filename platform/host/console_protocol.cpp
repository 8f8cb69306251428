/*
 * Turns screens, statuses and keys into frames and back. The sender compares an image with a
 * ScreenCopy of what it sent before and emits only the runs that differ; the receiver feeds the
 * bytes to a FrameReader and applies each finished frame to a ScreenCopy of its own. The two
 * copies stay equal only while no frame is lost and all are applied in order, because runs are
 * differences. A frame with the whole screen starts both over.
 */
#include "platform/host/console_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/video.h"

namespace platform::host::console {

namespace {

constexpr size_t RowBytes = ScreenColumns * 2;
// Unchanged cells shorter than a frame's header are sent rather than
// starting a new run.
constexpr int JoinGap = 3;

void AppendCursor(std::string& payload, int row, int column, bool shown) {
  payload += static_cast<char>(row);
  payload += static_cast<char>(column);
  payload += static_cast<char>(shown ? 1 : 0);
}

}  // namespace

// Length and bytes come from the same capped number, so an oversized payload is cut short but the
// frames after it are still found. A payload of 4005 bytes (0x0FA5) gets the length bytes A5 0F.
void AppendFrame(std::string& out, uint8_t type, const std::string& payload) {
  size_t length = std::min(payload.size(), MaxPayload);
  out += static_cast<char>(type);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  out.append(payload, 0, length);
}

// A frame without payload is finished by its second length byte, others by their last payload
// byte. The next frame's type byte clears the payload, so the caller must use Type() and Payload()
// before it feeds on.
bool FrameReader::Feed(uint8_t byte) {
  if (broken_) return false;
  switch (state_) {
    case State::Type:
      type_ = byte;
      payload_.clear();
      state_ = State::Length1;
      return false;
    case State::Length1:
      length_ = byte;
      state_ = State::Length2;
      return false;
    case State::Length2:
      length_ |= static_cast<size_t>(byte) << 8;
      // Checked before any payload byte is stored. With the length unusable nothing tells where
      // the next frame starts, so the reader stays broken for good.
      if (length_ > MaxPayload) {
        broken_ = true;
        return false;
      }
      state_ = length_ == 0 ? State::Type : State::Payload;
      return length_ == 0;
    case State::Payload:
      payload_ += static_cast<char>(byte);
      if (payload_.size() < length_) return false;
      state_ = State::Type;
      return true;
  }
  return false;
}

// The image points into this copy's cells: it is valid only while the copy lives and its cells are
// not reassigned.
ScreenImage ScreenCopy::Image() const {
  ScreenImage image;
  image.cells = cells.data();
  image.rows = rows;
  image.monochrome = monochrome;
  image.cursorRow = cursorRow;
  image.cursorColumn = cursorColumn;
  image.cursorShown = cursorShown;
  return image;
}

// Needs a screen already filled in: with rows at 0 the payload is five bytes that ApplyScreenFrame
// refuses.
void EncodeWhole(const ScreenCopy& screen, std::string& out) {
  std::string payload;
  payload += static_cast<char>(screen.rows);
  payload += static_cast<char>(screen.monochrome ? 1 : 0);
  AppendCursor(payload, screen.cursorRow, screen.cursorColumn, screen.cursorShown);
  payload.append(reinterpret_cast<const char*>(screen.cells.data()), screen.cells.size());
  AppendFrame(out, FrameScreen, payload);
}

void EncodeChanges(const ScreenImage& image, ScreenCopy& shown, std::string& out) {
  const int rows = std::clamp(image.rows, 1, MaxScreenRows);
  const size_t size = static_cast<size_t>(rows) * RowBytes;
  // Each goes out as one byte: 300 becomes 255 instead of wrapping to 44, while 200, below the
  // screen, passes as it is.
  const int cursorRow = std::clamp(image.cursorRow, 0, 255);
  const int cursorColumn = std::clamp(image.cursorColumn, 0, 255);
  // A run cannot change the screen's size or mode. A fresh copy has 0 rows, which the clamped
  // count never equals, so the first call lands here too.
  if (rows != shown.rows || image.monochrome != shown.monochrome) {
    shown.rows = rows;
    shown.monochrome = image.monochrome;
    shown.cells.assign(image.cells, image.cells + size);
    shown.cursorRow = cursorRow;
    shown.cursorColumn = cursorColumn;
    shown.cursorShown = image.cursorShown;
    EncodeWhole(shown, out);
    return;
  }
  for (int row = 0; row < rows; ++row) {
    const uint8_t* now = image.cells + static_cast<size_t>(row) * RowBytes;
    uint8_t* was = shown.cells.data() + static_cast<size_t>(row) * RowBytes;
    if (std::memcmp(now, was, RowBytes) == 0) continue;
    int column = 0;
    while (column < ScreenColumns) {
      auto differs = [&](int c) { return now[2 * c] != was[2 * c] || now[2 * c + 1] != was[2 * c + 1]; };
      if (!differs(column)) {
        ++column;
        continue;
      }
      int end = column + 1;  // one past the run's last changed cell
      // The limit moves along with end. Changes in columns 5 and 8 make end 6, then 9: one frame
      // of 5 + 8 = 13 bytes. With changes in 5 and 10 the search stops after 9, and two frames of
      // 7 bytes go out.
      for (int c = end; c < ScreenColumns && c <= end + JoinGap; ++c)
        if (differs(c)) end = c + 1;
      std::string payload;
      payload += static_cast<char>(row);
      payload += static_cast<char>(column);
      payload.append(reinterpret_cast<const char*>(now + 2 * column), static_cast<size_t>(end - column) * 2);
      std::memcpy(was + 2 * column, now + 2 * column, static_cast<size_t>(end - column) * 2);
      AppendFrame(out, FrameCells, payload);
      column = end;
    }
  }
  if (cursorRow != shown.cursorRow || cursorColumn != shown.cursorColumn || image.cursorShown != shown.cursorShown) {
    shown.cursorRow = cursorRow;
    shown.cursorColumn = cursorColumn;
    shown.cursorShown = image.cursorShown;
    std::string payload;
    AppendCursor(payload, cursorRow, cursorColumn, image.cursorShown);
    AppendFrame(out, FrameCursor, payload);
  }
}

// The checks come before the first write, so a refused frame leaves the screen as it was.
bool ApplyScreenFrame(uint8_t type, const std::string& payload, ScreenCopy& screen) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  switch (type) {
    case FrameScreen: {
      if (payload.size() < 5) return false;
      int rows = bytes[0];
      if (rows < 1 || rows > MaxScreenRows || payload.size() != 5 + static_cast<size_t>(rows) * RowBytes) return false;
      screen.rows = rows;
      screen.monochrome = bytes[1] != 0;
      screen.cursorRow = bytes[2];
      screen.cursorColumn = bytes[3];
      screen.cursorShown = bytes[4] != 0;
      screen.cells.assign(bytes + 5, bytes + payload.size());
      return true;
    }
    case FrameCells: {
      if (payload.size() < 4 || payload.size() % 2 != 0 || screen.rows == 0) return false;
      int row = bytes[0], column = bytes[1];
      size_t count = (payload.size() - 2) / 2;
      // A run of 2 at column 79 gives 81: it would spill into the next row or, from the last row,
      // past the buffer.
      if (row >= screen.rows || column >= ScreenColumns || column + count > static_cast<size_t>(ScreenColumns))
        return false;
      std::memcpy(screen.cells.data() + static_cast<size_t>(row) * RowBytes + static_cast<size_t>(column) * 2,
                  bytes + 2, count * 2);
      return true;
    }
    case FrameCursor:
      if (payload.size() != 3 || screen.rows == 0) return false;
      screen.cursorRow = bytes[0];
      screen.cursorColumn = bytes[1];
      screen.cursorShown = bytes[2] != 0;
      return true;
    default:
      return false;
  }
}

std::string EncodeStatus(const StatusReport& status) {
  std::string payload;
  payload += static_cast<char>(status.node);
  payload += static_cast<char>((status.remote ? 1 : 0) | (status.chat ? 2 : 0) | (status.paging ? 4 : 0) |
                               (status.pagePending ? 8 : 0));
  // Shifting the unsigned value keeps the sign bits: -17 travels as EF FF FF FF, and DecodeStatus
  // casts it back.
  uint32_t seconds = static_cast<uint32_t>(status.secondsLeft);
  for (int i = 0; i < 4; ++i) payload += static_cast<char>(seconds >> (8 * i));
  // Last and without a length of its own: the decoder takes all that follows the first six bytes
  // as the caller.
  payload.append(status.caller, 0, 255);
  return payload;
}

bool DecodeStatus(const std::string& payload, StatusReport& status) {
  if (payload.size() < 6 || payload.size() > 6 + 255) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  status.node = bytes[0];
  status.remote = (bytes[1] & 1) != 0;
  status.chat = (bytes[1] & 2) != 0;
  status.paging = (bytes[1] & 4) != 0;
  status.pagePending = (bytes[1] & 8) != 0;
  uint32_t seconds = 0;
  for (int i = 0; i < 4; ++i) seconds |= static_cast<uint32_t>(bytes[2 + i]) << (8 * i);
  status.secondsLeft = static_cast<int32_t>(seconds);
  status.caller = payload.substr(6);
  return true;
}

// A frame holds 4096 pairs at most; AppendFrame would cut off keys beyond that, between pairs
// because the cap is even.
std::string EncodeKeys(const std::vector<KeyPair>& keys) {
  std::string payload;
  for (const KeyPair& key : keys) {
    payload += static_cast<char>(key.character);
    payload += static_cast<char>(key.scanCode);
  }
  return payload;
}

}  // namespace platform::host::console
