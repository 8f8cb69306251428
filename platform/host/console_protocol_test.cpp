/*
 * Checks the console protocol by running both ends of it in one process: what the encoders append
 * is split by a FrameReader and applied to a second copy, which must match the first. The test of
 * screen changes keeps one door, one sent copy and one console throughout, so each case starts
 * from the result of the one before. The status tests look at what comes back from the frames and
 * at which changes count as news.
 */
#include "platform/host/console_protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform::host::console {
namespace {

// The payload is a copy, since the reader clears its own when the next frame begins.
struct Frame {
  uint8_t type;
  std::string payload;
};

std::vector<Frame> Split(const std::string& stream, bool* broken = nullptr) {
  FrameReader reader;
  std::vector<Frame> frames;
  for (unsigned char byte : stream)
    if (reader.Feed(byte)) frames.push_back({reader.Type(), reader.Payload()});
  if (broken) *broken = reader.Broken();
  return frames;
}

TEST(ConsoleFrames, SplitAnywhereTheyComeOutWhole) {
  std::string stream;
  AppendFrame(stream, FrameHello, std::string("\x01\x03", 2));
  AppendFrame(stream, FrameBeep);
  AppendFrame(stream, FrameCells, std::string(300, 'x'));
  // 5 + 3 + 303 = 311 bytes, cut in 312 ways: inside type, length and payload as well as between
  // frames. One reader takes both parts, so its state must last across the cut.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader reader;
    std::vector<Frame> frames;
    for (const std::string& part : {stream.substr(0, cut), stream.substr(cut)})
      for (unsigned char byte : part)
        if (reader.Feed(byte)) frames.push_back({reader.Type(), reader.Payload()});
    ASSERT_EQ(frames.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(frames[0].type, FrameHello);
    EXPECT_EQ(frames[0].payload, std::string("\x01\x03", 2));
    EXPECT_EQ(frames[1].type, FrameBeep);
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_EQ(frames[2].payload, std::string(300, 'x'));
  }
}

TEST(ConsoleFrames, ALengthPastTheCapBreaksTheStream) {
  std::string stream = "K";
  // 8193 is 0x2001, sent as 01 20; the reader gives up at the second of these bytes, before any
  // payload.
  stream += static_cast<char>((MaxPayload + 1) & 0xFF);
  stream += static_cast<char>((MaxPayload + 1) >> 8);
  stream += std::string(MaxPayload + 1, 'a');
  AppendFrame(stream, FrameKeys, "ab");  // nothing after the break is taken
  bool broken = false;
  EXPECT_TRUE(Split(stream, &broken).empty());
  EXPECT_TRUE(broken);
}

// A screen the door shows, as video memory holds it.
struct DoorScreen {
  // Room for 50 rows from the start, so the case that switches to them needs no new buffer. image
  // points into it: a copied DoorScreen would still show the original's cells.
  std::vector<uint8_t> cells = std::vector<uint8_t>(80 * 50 * 2, 0);
  ScreenImage image;
  DoorScreen() {
    image.cells = cells.data();
    image.rows = 25;
  }
  void Set(int row, int column, uint8_t c, uint8_t a) {
    cells[(row * 80 + column) * 2] = c;
    cells[(row * 80 + column) * 2 + 1] = a;
  }
};

// Sends the changes, applies them at a console, and answers the bytes sent.
size_t Sync(DoorScreen& door, ScreenCopy& sent, ScreenCopy& console) {
  std::string stream;
  EncodeChanges(door.image, sent, stream);
  for (const Frame& f : Split(stream)) EXPECT_TRUE(ApplyScreenFrame(f.type, f.payload, console)) << f.type;
  // The console was built from frames alone, so one that is missing or wrong shows up here as a
  // difference. This holds for cursors from 0 to 255; the encoder clamps others.
  EXPECT_EQ(console.rows, door.image.rows);
  EXPECT_EQ(console.monochrome, door.image.monochrome);
  EXPECT_EQ(console.cursorRow, door.image.cursorRow);
  EXPECT_EQ(console.cursorColumn, door.image.cursorColumn);
  EXPECT_EQ(console.cursorShown, door.image.cursorShown);
  size_t size = static_cast<size_t>(door.image.rows) * 160;
  EXPECT_EQ(console.cells, std::vector<uint8_t>(door.cells.begin(), door.cells.begin() + static_cast<long>(size)));
  return stream.size();
}

TEST(ConsoleScreen, EveryKindOfChangeArrivesAndOnlyChangesAreSent) {
  DoorScreen door;
  ScreenCopy sent, console;
  EXPECT_GT(Sync(door, sent, console), 25u * 160);  // the first is the whole screen
  EXPECT_EQ(Sync(door, sent, console), 0u);          // nothing changed, nothing sent

  // One cell costs 3 bytes of header, 2 of position and 2 of its own, 7 in all. Two cells at
  // columns 5 and 8 join in one run of four, 5 + 8 = 13; at 0 and 79 they are two frames, 14. A
  // change of mode or size sends the whole screen: 3 + 5 + 50 * 160 = 8008 bytes for fifty rows.
  struct Case {
    const char* name;
    void (*change)(DoorScreen&);
    size_t maxBytes;
  } cases[] = {
      {"one cell", [](DoorScreen& d) { d.Set(10, 40, 'x', 0x1F); }, 8},
      {"an attribute only", [](DoorScreen& d) { d.Set(10, 40, 'x', 0x9E); }, 8},
      {"the last cell", [](DoorScreen& d) { d.Set(24, 79, 0xDB, 0x07); }, 8},
      {"two cells close together", [](DoorScreen& d) { d.Set(3, 5, 'a', 7); d.Set(3, 8, 'b', 7); }, 13},
      {"two cells far apart", [](DoorScreen& d) { d.Set(3, 0, 'a', 7); d.Set(3, 79, 'b', 7); }, 14},
      {"the cursor", [](DoorScreen& d) { d.image.cursorRow = 12; d.image.cursorColumn = 7; }, 6},
      {"the cursor hidden", [](DoorScreen& d) { d.image.cursorShown = false; }, 6},
      {"the cursor below the screen", [](DoorScreen& d) { d.image.cursorRow = 200; }, 6},
      {"a whole row", [](DoorScreen& d) { for (int c = 0; c < 80; ++c) d.Set(1, c, 'A', 0x70); }, 170},
      {"control bytes in cells", [](DoorScreen& d) { d.Set(5, 5, 0x1B, 7); d.Set(5, 6, 0x07, 7); }, 10},
      {"mode 7", [](DoorScreen& d) { d.image.monochrome = true; }, 25 * 160 + 8},
      {"fifty rows", [](DoorScreen& d) { d.image.rows = 50; d.Set(49, 0, 'z', 7); }, 50 * 160 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(door);
    size_t bytes = Sync(door, sent, console);
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, c.maxBytes);
  }

  // The fixed seed makes a failure repeatable. The last case left 50 rows, so the cells drawn here
  // are all on screen; a round with n at 0 can only move the cursor.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    int n = static_cast<int>(random() % 30);
    for (int i = 0; i < n; ++i)
      door.Set(static_cast<int>(random() % 50), static_cast<int>(random() % 80), static_cast<uint8_t>(random()),
               static_cast<uint8_t>(random()));
    door.image.cursorRow = static_cast<int>(random() % 50);
    Sync(door, sent, console);
  }
}

TEST(ConsoleScreen, FramesThatDoNotFitAreRefused) {
  ScreenCopy screen;
  auto cells = [](int row, int column, size_t count) {
    std::string p;
    p += static_cast<char>(row);
    p += static_cast<char>(column);
    return p + std::string(count * 2, 'x');
  };
  // A fresh copy has 0 rows and no cells to write into.
  EXPECT_FALSE(ApplyScreenFrame(FrameCells, cells(0, 0, 1), screen));  // before any screen
  EXPECT_FALSE(ApplyScreenFrame(FrameCursor, "\x01\x01\x01", screen));
  // The length is given because the second byte is zero and would end the string. 0x19 is 25 rows,
  // which the size must match exactly.
  std::string whole = std::string("\x19\x00\x00\x00\x01", 5) + std::string(25 * 160, ' ');
  ASSERT_TRUE(ApplyScreenFrame(FrameScreen, whole, screen));
  // Refused frames leave the screen as it was, so the order of the cases does not matter. The
  // screen of 51 rows has the size that goes with 51, so that only the limit on rows can refuse
  // it.
  struct Case {
    const char* name;
    uint8_t type;
    std::string payload;
  } cases[] = {
      {"a run past the row's end", FrameCells, cells(0, 79, 2)},
      {"a row past the bottom", FrameCells, cells(25, 0, 1)},
      {"a column past the edge", FrameCells, cells(0, 80, 1)},
      {"an odd run", FrameCells, cells(0, 0, 1) + "x"},
      {"an empty run", FrameCells, cells(0, 0, 0)},
      {"a screen of no rows", FrameScreen, std::string("\x00\x00\x00\x00\x01", 5)},
      {"a screen of 51 rows", FrameScreen, std::string("\x33\x00\x00\x00\x01", 5) + std::string(51 * 160, ' ')},
      {"a screen short of its rows", FrameScreen, whole.substr(0, whole.size() - 1)},
      {"a short cursor", FrameCursor, "\x01\x01"},
      {"a kind the console does not draw", FrameKeys, "ab"},
  };
  for (const Case& c : cases) EXPECT_FALSE(ApplyScreenFrame(c.type, c.payload, screen)) << c.name;
  // 78 + 2 is just 80, in the last row: the limits let the last cell through, and the refusals
  // above have not spoiled the screen.
  EXPECT_TRUE(ApplyScreenFrame(FrameCells, cells(24, 78, 2), screen));
}

// A status goes out as frames (the reason's, then the status) and comes
// back whole from them, however the stream is split.
TEST(ConsoleStatus, RoundTripsThroughItsFrames) {
  // The edges: a time below zero and the largest one, texts of 255 bytes and empty ones, and bytes
  // a terminal would act on, which must come back unchanged.
  StatusReport cases[] = {
      {3, true, false, true, true, false, 1234, "Jane Caller", "need help <b>now</b>"},
      {255, false, true, false, false, false, -17, std::string("\x1b[2J\x07\xEF", 6), ""},
      {1, false, false, false, false, true, 0, "", ""},
      {2, true, true, true, true, true, 2147483647, std::string(255, 'n'), std::string(255, 'r')},
      {4, true, false, true, false, false, 60, "Bob", ""},
  };
  for (const StatusReport& s : cases) {
    std::string stream;
    AppendStatusFrames(s, stream);
    StatusFrames gather;
    StatusReport back;
    // A reason frame must not count by itself, so two frames still complete one status.
    int completed = 0;
    for (const Frame& f : Split(stream)) completed += gather.Apply(f.type, f.payload, back) ? 1 : 0;
    EXPECT_EQ(completed, 1) << s.caller;
    EXPECT_TRUE(back == s) << "node " << int(s.node);
  }
}

// A reason never outlives its page: a status without paging has none, even
// right after a reason frame.
TEST(ConsoleStatus, ReasonBelongsOnlyToAPage) {
  StatusFrames gather;
  StatusReport back;
  EXPECT_FALSE(gather.Apply(FrameReason, "help", back));
  StatusReport quiet{5, true, false, false, false, false, 10, "Ann", ""};
  EXPECT_TRUE(gather.Apply(FrameStatus, EncodeStatus(quiet), back));
  EXPECT_EQ(back.reason, "");
  // The reason fed at the top went with the quiet status, so a page that starts now must have
  // none.
  StatusReport paging = quiet;
  paging.paging = true;
  EXPECT_TRUE(gather.Apply(FrameStatus, EncodeStatus(paging), back));
  EXPECT_EQ(back.reason, "") << "a reason frame before an earlier status is not this page's";
}

// Watchers hear of a change, and of the time left only as the panel's
// minutes change.
TEST(ConsoleStatus, NewsIsAChangeOrAnotherMinute) {
  // 600 and 659 seconds are both 10 whole minutes, 599 is 9.
  StatusReport was{5, true, false, false, false, false, 600, "Ann", ""};
  struct Case {
    const char* name;
    void (*change)(StatusReport&);
    bool news;
  } cases[] = {
      {"nothing", [](StatusReport&) {}, false},
      {"a second less, same minute", [](StatusReport& s) { s.secondsLeft = 659; }, false},
      {"the minute before", [](StatusReport& s) { s.secondsLeft = 599; }, true},
      {"a chat", [](StatusReport& s) { s.chat = true; }, true},
      {"a page and its reason", [](StatusReport& s) { s.paging = true, s.reason = "x"; }, true},
      {"the caller", [](StatusReport& s) { s.caller = "Bob"; }, true},
      {"waiting for the caller", [](StatusReport& s) { s.waitingForCaller = true; }, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, unlike the screen cases: these changes do not add up.
    StatusReport now = was;
    c.change(now);
    EXPECT_EQ(StatusNews(was, now), c.news) << c.name;
  }
}

// Consoles that know only the first status layout still read every field
// they know: the new state is a flag bit and the reason a frame of its own.
TEST(ConsoleStatus, KeepsTheFirstLayout) {
  StatusReport s{7, true, false, true, true, true, 0x01020304, "Zed", "why"};
  std::string payload = EncodeStatus(s);
  EXPECT_EQ(payload, std::string("\x07\x1D\x04\x03\x02\x01Zed", 9));
  StatusReport back;
  // Six bytes come before the caller and 255 is its longest: 3 bytes are too few, 262 one too
  // many.
  EXPECT_FALSE(DecodeStatus("abc", back));
  EXPECT_FALSE(DecodeStatus(std::string(6 + 256, 'x'), back));
}

}  // namespace
}  // namespace platform::host::console
