/*
 * Feeds byte strings to a KeyDecoder and compares the (character, scan code) pairs it hands back
 * with expected ones. Most tests go through Decode, which feeds the bytes, expires whatever is
 * still begun and drains the keys; the timing tests call Feed, Expire and Flush themselves. Time
 * is just a number passed in, so deadlines are checked to the millisecond without sleeping. Both
 * sides of a key comparison are turned into text by ShowKeys, and Show prints the bytes of a
 * failing case.
 */
#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::host {
namespace {

// Makes bytes readable in a failure message: ESC [ A prints as ESC[A, and 0xC3 as <C3>. The loop
// variable is unsigned because a signed char would make bytes from 0x80 up negative and print them
// sign-extended.
std::string Show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b)
      out += "ESC";
    else if (c < 0x20 || c >= 0x7f) {
      // Four characters and the terminating NUL need five bytes, so eight are enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

// Keys are compared as text, so a mismatch prints both lists. to_string widens the uint8_t fields
// to int, so 'a' gives (97,0) rather than a raw character; no keys give an empty string.
std::string ShowKeys(const std::vector<KeyPair>& keys) {
  std::string out;
  for (const KeyPair& k : keys) out += "(" + std::to_string(k.character) + "," + std::to_string(k.scanCode) + ")";
  return out;
}

// Feeds the bytes at one instant, then lets the lone-ESC wait run out.
std::vector<KeyPair> Decode(KeyDecoder& decoder, const std::string& bytes, uint64_t atMs = 1000) {
  for (unsigned char c : bytes) decoder.Feed(c, atMs);
  // SequenceMs is the longer of the two waits, so one call just past it resolves a lone ESC and
  // drops an unfinished sequence alike. With the default start this is 1251.
  decoder.Expire(atMs + KeyDecoder::SequenceMs + 1);
  std::vector<KeyPair> keys;
  KeyPair key;
  while (decoder.TakeKey(key)) keys.push_back(key);
  return keys;
}

// Starts from a fresh decoder with no terminfo strings added, so these results come from the
// built-in forms alone and no case can affect the next.
std::vector<KeyPair> Decode(const std::string& bytes, KeyLayout layout = KeyLayout::Xterm) {
  KeyDecoder decoder(layout);
  return Decode(decoder, bytes);
}

// One table row. bytes is built from a literal and so ends at its first NUL; a row written this
// way cannot feed a zero byte.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<KeyPair> keys;
};

// A key that types no character has character 0 and is told apart by its scan code alone.
KeyPair Ext(uint8_t scanCode) { return {0, scanCode}; }

TEST(KeyDecoder, PlainAndControlBytes) {
  const Case cases[] = {
      {"letter", "a", {{'a', 0}}},
      {"enter", "\r", {{13, 28}}},
      {"backspace as BS", "\b", {{8, 14}}},
      {"backspace as DEL", "\x7f", {{8, 14}}},
      {"ctrl-x", "\x18", {{24, 45}}},
      {"ctrl-c is a key", "\x03", {{3, 46}}},
      {"tab", "\t", {{9, 15}}},
      {"two keys", "ab", {{'a', 0}, {'b', 0}}},
      {"utf-8 e acute", "\xc3\xa9", {{0x82, 0}}},
      {"utf-8 box corner", "\xe2\x95\x94", {{0xC9, 0}}},
      {"utf-8 outside code page 437", "\xe2\x82\xac", {}},
      {"utf-8 smiley does not become a control code", "\xe2\x98\xba", {}},
      {"stray high byte", "\x82", {{0x82, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowKeys(Decode(c.bytes)), ShowKeys(c.keys)) << c.name << ": " << Show(c.bytes);
}

// Function key codes run in rows of ten: Ctrl-F10 is 94 + 9 = 103. Some literals are split, as in
// "\x1b" "a", because a hex escape swallows every hex digit after it; "\x1bq" needs no split since
// q is not one.
TEST(KeyDecoder, EscapeSequencesOfTheCommonTerminals) {
  const Case cases[] = {
      // xterm, VTE, tmux and screen: SS3 and CSI forms, modifiers ;2 ;3 ;5.
      {"xterm F1", "\x1bOP", {Ext(59)}},
      {"xterm F4", "\x1bOS", {Ext(62)}},
      {"xterm F5", "\x1b[15~", {Ext(63)}},
      {"xterm F10", "\x1b[21~", {Ext(68)}},
      {"xterm Shift-F1", "\x1b[1;2P", {Ext(84)}},
      {"xterm Shift-F10", "\x1b[21;2~", {Ext(93)}},
      {"xterm Ctrl-F1", "\x1b[1;5P", {Ext(94)}},
      {"xterm Ctrl-F10", "\x1b[21;5~", {Ext(103)}},
      {"xterm Alt-F1", "\x1b[1;3P", {Ext(104)}},
      {"xterm F11", "\x1b[23~", {Ext(133)}},
      {"old xterm Shift-F1", "\x1bO2P", {Ext(84)}},
      {"up (normal cursor mode)", "\x1b[A", {Ext(72)}},
      {"up (application mode)", "\x1bOA", {Ext(72)}},
      {"down", "\x1b[B", {Ext(80)}},
      {"right", "\x1b[C", {Ext(77)}},
      {"left", "\x1bOD", {Ext(75)}},
      {"home CSI H", "\x1b[H", {Ext(71)}},
      {"end SS3 F", "\x1bOF", {Ext(79)}},
      {"shift-up is up", "\x1b[1;2A", {Ext(72)}},
      {"ctrl-left", "\x1b[1;5D", {Ext(115)}},
      {"page up", "\x1b[5~", {Ext(73)}},
      {"page down", "\x1b[6~", {Ext(81)}},
      {"insert", "\x1b[2~", {Ext(82)}},
      {"delete", "\x1b[3~", {Ext(83)}},
      {"shift-tab", "\x1b[Z", {Ext(15)}},
      // The Linux console.
      {"linux F1", "\x1b[[A", {Ext(59)}},
      {"linux F5", "\x1b[[E", {Ext(63)}},
      {"linux home", "\x1b[1~", {Ext(71)}},
      {"linux end", "\x1b[4~", {Ext(79)}},
      // rxvt, PuTTY and screen's VT220 keys.
      {"rxvt F1", "\x1b[11~", {Ext(59)}},
      {"rxvt F4", "\x1b[14~", {Ext(62)}},
      {"rxvt Shift-F3", "\x1b[25~", {Ext(86)}},
      {"rxvt Shift-F10", "\x1b[34~", {Ext(93)}},
      {"rxvt Ctrl-F1", "\x1b[11^", {Ext(94)}},
      {"rxvt Ctrl-F10", "\x1b[21^", {Ext(103)}},
      {"rxvt Shift-F11", "\x1b[23$", {Ext(135)}},
      {"rxvt home", "\x1b[7~", {Ext(71)}},
      {"rxvt end", "\x1b[8~", {Ext(79)}},
      {"rxvt ctrl-up", "\x1bOa", {Ext(141)}},
      {"rxvt shift-up", "\x1b[a", {Ext(72)}},
      // Alt with a key arrives as ESC and the key.
      {"Alt-Q", "\x1bq", {Ext(16)}},
      {"Alt-A", "\x1b" "a", {Ext(30)}},
      {"Alt-S", "\x1bs", {Ext(31)}},
      {"Alt-F", "\x1b" "f", {Ext(33)}},
      {"Alt-H", "\x1bh", {Ext(35)}},
      {"Alt-X", "\x1bx", {Ext(45)}},
      {"Alt-C", "\x1b" "c", {Ext(46)}},
      {"Alt-Shift-A", "\x1b" "A", {Ext(30)}},
      {"Alt-1", "\x1b" "1", {Ext(120)}},
      {"CSI u Alt-x", "\x1b[120;3u", {Ext(45)}},
      {"modifyOtherKeys Alt-a", "\x1b[27;3;97~", {Ext(30)}},
      // ESC before what Alt cannot make: both keys.
      {"ESC then ctrl-x", "\x1b\x18", {{27, 1}, {24, 45}}},
      {"ESC ESC", "\x1b\x1b", {{27, 1}, {27, 1}}},
      // Unknown sequences are consumed whole and give nothing.
      {"unknown CSI", "\x1b[99~", {}},
      {"a terminal's report", "\x1b[?1;2c", {}},
      {"unknown then a letter", "\x1b[99zq", {{'q', 0}}},
      {"linux unknown", "\x1b[[Z", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowKeys(Decode(c.bytes)), ShowKeys(c.keys)) << c.name << ": " << Show(c.bytes);
}

// The same bytes give 84 or 133 depending on the layout, so the layout must be chosen before keys
// are read.
TEST(KeyDecoder, Vt220LayoutReadsF11AsShiftF1) {
  EXPECT_EQ(ShowKeys(Decode("\x1b[23~", KeyLayout::Vt220Shift)), ShowKeys({Ext(84)}));
  EXPECT_EQ(ShowKeys(Decode("\x1b[24~", KeyLayout::Vt220Shift)), ShowKeys({Ext(85)}));
  EXPECT_EQ(ShowKeys(Decode("\x1b[24~", KeyLayout::Xterm)), ShowKeys({Ext(134)}));
}

TEST(KeyDecoder, TerminfoStringsComeFirst) {
  KeyDecoder decoder;
  // Without this entry the default Xterm layout would read the string as F11, code 133, so getting
  // 84 shows the added string wins.
  decoder.AddSequence("\x1b[23~", Ext(84));  // a terminal that sends this for Shift-F1
  decoder.AddSequence("\x1bOw", Ext(60));    // and an odd F2
  EXPECT_EQ(ShowKeys(Decode(decoder, "\x1b[23~")), ShowKeys({Ext(84)}));
  EXPECT_EQ(ShowKeys(Decode(decoder, "\x1bOw")), ShowKeys({Ext(60)}));
  // A string not in the table still falls through to the built-in forms.
  EXPECT_EQ(ShowKeys(Decode(decoder, "\x1bOP")), ShowKeys({Ext(59)}));
}

TEST(KeyDecoder, LoneEscapeWaitsBeforeItIsTheEscapeKey) {
  KeyDecoder decoder;
  decoder.Feed(0x1b, 1000);
  EXPECT_TRUE(decoder.Pending());
  EXPECT_FALSE(decoder.HasKey());
  // One millisecond early, at 1049, nothing may be resolved; at 1050, the deadline itself, the key
  // must appear.
  decoder.Expire(1000 + KeyDecoder::LoneEscapeMs - 1);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.DeadlineMs(), 1000 + KeyDecoder::LoneEscapeMs);
  decoder.Expire(1000 + KeyDecoder::LoneEscapeMs);
  KeyPair key;
  ASSERT_TRUE(decoder.TakeKey(key));
  EXPECT_EQ(key.character, 27);
  EXPECT_EQ(key.scanCode, 1);
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, EscapeThenALetterAfterTheWaitIsTwoKeys) {
  KeyDecoder decoder;
  decoder.Feed(0x1b, 1000);
  // No Expire comes between the two bytes, so Feed itself has to notice that the ESC is overdue.
  // Otherwise the pair would be read as Alt-X.
  decoder.Feed('x', 1000 + KeyDecoder::LoneEscapeMs + 5);
  KeyPair key;
  ASSERT_TRUE(decoder.TakeKey(key));
  EXPECT_EQ(key.character, 27);
  ASSERT_TRUE(decoder.TakeKey(key));
  EXPECT_EQ(key.character, 'x');
}

TEST(KeyDecoder, SequenceSplitAcrossTwoReads) {
  // The first part arrives, time passes a little, then the rest.
  const char* sequences[] = {"\x1b[21;5~", "\x1bOP", "\x1b[[A", "\x1b[15~", "\xe2\x95\x94"};
  for (const char* s : sequences) {
    std::string bytes = s;
    // Tries every split that leaves both parts non-empty: six for the seven-byte Ctrl-F10.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      KeyDecoder whole, split;
      std::vector<KeyPair> expected = Decode(whole, bytes);
      for (size_t i = 0; i < cut; ++i) split.Feed(static_cast<uint8_t>(bytes[i]), 1000);
      EXPECT_TRUE(split.Pending()) << Show(bytes) << " cut at " << cut;
      EXPECT_FALSE(split.HasKey()) << Show(bytes) << " cut at " << cut;
      // The rest arrives 20 ms later, inside the 50 ms allowed to a lone ESC; a longer gap would
      // turn the cut after the first byte into the ESC key.
      std::vector<KeyPair> got = Decode(split, bytes.substr(cut), 1000 + 20);
      EXPECT_EQ(ShowKeys(got), ShowKeys(expected)) << Show(bytes) << " cut at " << cut;
    }
  }
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedAfterItsTime) {
  KeyDecoder decoder;
  for (unsigned char c : std::string("\x1b[21;")) decoder.Feed(c, 1000);
  // Unlike a lone ESC, a longer unfinished sequence yields no key when its time is up.
  decoder.Expire(1000 + KeyDecoder::SequenceMs);
  EXPECT_FALSE(decoder.Pending());
  EXPECT_FALSE(decoder.HasKey());
  // What comes after is read afresh.
  EXPECT_EQ(ShowKeys(Decode(decoder, "~a", 2000)), ShowKeys({{'~', 0}, {'a', 0}}));
}

TEST(KeyDecoder, OverlongSequenceIsConsumedWhole) {
  // Well past the 32 bytes kept, the remaining digits must still be swallowed up to the final ~,
  // or they would come out as typed 1s before the z.
  std::string bytes = "\x1b[" + std::string(200, '1') + "~z";
  EXPECT_EQ(ShowKeys(Decode(bytes)), ShowKeys({{'z', 0}}));
  std::string numbers = "\x1bO" + std::string(40, '9') + "P";
  EXPECT_EQ(ShowKeys(Decode(numbers)), ShowKeys(std::vector<KeyPair>{}));
}

TEST(KeyDecoder, FlushResolvesWhatWasBegun) {
  KeyDecoder decoder;
  decoder.Feed(0x1b, 1000);
  // Flush takes no time: the ESC is resolved at once, without waiting for its deadline.
  decoder.Flush();
  KeyPair key;
  ASSERT_TRUE(decoder.TakeKey(key));
  EXPECT_EQ(key.character, 27);
}

// Nothing is taken while feeding, so keys beyond MaxKeys are lost. All are the same letter, so the
// test fixes how many survive, not which.
TEST(KeyDecoder, BufferOfKeysIsCapped) {
  KeyDecoder decoder;
  for (int i = 0; i < 100; ++i) decoder.Feed('a', 1000);
  size_t count = 0;
  KeyPair key;
  while (decoder.TakeKey(key)) ++count;
  EXPECT_EQ(count, KeyDecoder::MaxKeys);
}

}  // namespace
}  // namespace platform::host
