/*
 * Checks the path of text between a caller's terminal and a door that works in code page 437, and
 * how the caller's character set is found out. CharsetStage converts in both directions,
 * CursorProbe measures a terminal by two cursor reports, TelnetLayer collects what the client
 * names, and ChooseCharset weighs that against the measurement. Input is often cut in two at
 * successive places, since a read can end inside a character, an escape sequence or a telnet
 * command. The objects under test carry state between calls, so the loops build a fresh one for
 * each run.
 */
#include "platform/host/lines/line_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/lines/charset_probe.h"
#include "platform/host/lines/telnet_layer.h"

namespace platform::host {
namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char, because a negative char would make c >> 4 a negative index; C9h gives
  // digits[12] and digits[9].
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<LineByte> Bytes(const std::string& text) {
  std::vector<LineByte> bytes;
  for (unsigned char c : text) bytes.push_back(LineByte{c, 0});
  return bytes;
}

std::string Text(const std::vector<LineByte>& bytes) {
  std::string text;
  for (const LineByte& b : bytes) text += static_cast<char>(b.value);
  return text;
}

// The caller's bytes through a fresh stage, in two calls cut at split.
std::string FromCaller(LineCharset charset, LineDelete del, const std::string& sent, size_t split) {
  // One stage serves both calls, as the start of a character cut at split has to be remembered for
  // the second.
  CharsetStage stage(charset, del);
  std::vector<LineByte> in = Bytes(sent), door;
  stage.FromCaller(in.data(), split, door);
  stage.FromCaller(in.data() + split, in.size() - split, door);
  return Text(door);
}

// What the clients send, and what the door takes from it on each kind of line.
TEST(CharsetStage, CallersBytesReachTheDoorAsCodePage437) {
  struct Case {
    const char* what;
    std::string sent;
    std::string cp437Line;  // charset=cp437
    std::string utf8Line;   // charset=utf8
  };
  // A well-formed character with no code page 437 form gives one '?', so F0 9F 98 80 shrinks to a
  // single byte. A broken-off beginning also gives one, as E2 95 before y, while ED A0 80 gives
  // three because A0 cannot follow ED. The byte that breaks a sequence is kept and handled by
  // itself. Some literals are split before an a, which the hex escape would otherwise take in as a
  // digit, and strings with a NUL state their length.
  const Case cases[] = {
      {"DEL for Backspace", "Hi sysoX\x7Fp", "Hi sysoX\bp", "Hi sysoX\bp"},
      {"Ctrl-H for Backspace", "ab\bc", "ab\bc", "ab\bc"},
      {"CR NUL and CR LF (telnet folds them before)", std::string("a\r\0b\r\n", 6), std::string("a\r\0b\r\n", 6),
       std::string("a\r\0b\r\n", 6)},
      {"cursor keys", "\x1B[A\x1B[D", "\x1B[A\x1B[D", "\x1B[A\x1B[D"},
      {"accents", "caf\xC3\xA9 \xC3\xBC\xC3\x9F", "caf\xC3\xA9 \xC3\xBC\xC3\x9F", "caf\x82 \x81\xE1"},
      {"box graphics", "\xE2\x95\x94\xE2\x95\x90\xE2\x96\x91", "\xE2\x95\x94\xE2\x95\x90\xE2\x96\x91", "\xC9\xCD\xB0"},
      {"no form in code page 437", "\xE2\x82\xAC 5 \xF0\x9F\x98\x80!", "\xE2\x82\xAC 5 \xF0\x9F\x98\x80!", "? 5 ?!"},
      {"a control's glyph is not the control", "\xE2\x98\xBA\xE2\x8C\x82", "\xE2\x98\xBA\xE2\x8C\x82", "??"},
      {"NBSP is FFh", "\xC2\xA0", "\xC2\xA0", "\xFF"},
      {"a sequence broken by a letter", "\xC3x\xE2\x95y", "\xC3x\xE2\x95y", "?x?y"},
      {"a sequence broken by DEL", "\xC3\x7F", "\xC3\b", "?\b"},
      {"continuation bytes alone",
       "\x80\xBF"
       "a",
       "\x80\xBF"
       "a",
       "??a"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "\xC0\xAF\xE0\x80\xAF", "?????"},
      {"a surrogate",
       "\xED\xA0\x80"
       "z",
       "\xED\xA0\x80"
       "z",
       "???z"},
      {"past 10FFFFh", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "????"},
      {"a CP437 terminal's bytes on a UTF-8 line", "\x82t\xE9!", "\x82t\xE9!", "?t?!"},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.sent.size(); ++split) {
      EXPECT_EQ(Hex(FromCaller(LineCharset::Cp437, LineDelete::AsBackspace, c.sent, split)), Hex(c.cp437Line))
          << c.what << ", cut at " << split;
      // For example C3 A9 decodes to (3 << 6) + 29h = E9h, an e with an acute accent, which code
      // page 437 holds at 82h.
      EXPECT_EQ(Hex(FromCaller(LineCharset::Utf8, LineDelete::AsBackspace, c.sent, split)), Hex(c.utf8Line))
          << c.what << ", cut at " << split;
    }
  }
  // keepdel: a BBS that has done it already.
  EXPECT_EQ(FromCaller(LineCharset::Cp437, LineDelete::Kept, "a\x7F", 1), "a\x7F");
  EXPECT_EQ(FromCaller(LineCharset::Utf8, LineDelete::Kept, "a\x7F", 0), "a\x7F");
}

TEST(CharsetStage, ASequenceCutByTheReadWaitsForItsRest) {
  CharsetStage stage(LineCharset::Utf8);
  std::vector<LineByte> door;
  const std::string sent = "\xE2\x95\x90";
  for (char c : sent) {
    LineByte b{static_cast<uint8_t>(c), 0};
    // The check runs before its byte is fed, so the third pass shows that two bytes of three have
    // produced nothing.
    EXPECT_EQ(door.size(), 0u) << "nothing before the last byte";
    stage.FromCaller(&b, 1, door);
  }
  EXPECT_EQ(Text(door), "\xCD");
}

TEST(CharsetStage, ACharacterKeepsTheErrorsOfItsBytes) {
  CharsetStage stage(LineCharset::Utf8);
  // C3 and A9 carry 0 and 4 and merge into 82h with 4. The lone C3 becomes '?' with its own 8, and
  // the x that broke it off must not inherit that.
  std::vector<LineByte> in = {{0xC3, 0}, {0xA9, 4}, {0xC3, 8}, {'x', 0}}, door;
  stage.FromCaller(in.data(), in.size(), door);
  ASSERT_EQ(door.size(), 3u);
  EXPECT_EQ(door[0].value, 0x82);
  EXPECT_EQ(door[0].errors, 4);
  EXPECT_EQ(door[1].value, '?');
  EXPECT_EQ(door[1].errors, 8);
  EXPECT_EQ(door[2].errors, 0);
}

TEST(CharsetStage, TheDoorsBytesLeaveInTheCallersSet) {
  struct Case {
    std::string door;
    std::string utf8Line;
  };
  const Case cases[] = {
      {"didn\xEFt", "didn\xE2\x88\xA9t"},
      {"\xC9\xCD\xBB\xB0\xB1\xB2\xDB",
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88"},
      {"caf\x82", "caf\xC3\xA9"},
      // Controls and sequences stay themselves, DEL and the other low bytes too.
      {"\x1B[0;1m\r\n\b \b\x07\x01\x7F\x00", std::string("\x1B[0;1m\r\n\b \b\x07\x01\x7F\x00", 14)},
      {"\xFF", "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.door.data());
    std::string cp437, utf8;
    CharsetStage(LineCharset::Cp437).ToCaller(bytes, c.door.size(), cp437);
    CharsetStage(LineCharset::Utf8).ToCaller(bytes, c.door.size(), utf8);
    EXPECT_EQ(cp437, c.door) << Hex(c.door);
    EXPECT_EQ(Hex(utf8), Hex(c.utf8Line)) << Hex(c.door);
  }
  // Every byte from 80h comes back as itself from a UTF-8 caller.
  for (int b = 0x80; b <= 0xFF; ++b) {
    // The loop counts in an int because a uint8_t would wrap from FFh to 0 and the loop would not
    // end.
    const uint8_t byte = static_cast<uint8_t>(b);
    CharsetStage stage(LineCharset::Utf8);
    std::string wire;
    stage.ToCaller(&byte, 1, wire);
    std::vector<LineByte> in = Bytes(wire), door;
    // The two directions must be exact inverses for these bytes: 82h leaves as C3 A9 and has to
    // return as one 82h.
    stage.FromCaller(in.data(), in.size(), door);
    ASSERT_EQ(door.size(), 1u) << b;
    EXPECT_EQ(door[0].value, byte) << b;
  }
}

// The probe's answers, with the caller's keys around them, cut anywhere.
TEST(CursorProbe, AnswersAreTakenOutAndKeysKept) {
  struct Case {
    const char* what;
    std::string sent;
    std::string kept;
    CursorProbe::Verdict verdict;
    int cells;
  };
  using V = CursorProbe::Verdict;
  // A report is ESC [ row ; column R. Columns 40 and 43 on one row differ by 3, so the test
  // character was shown as three single bytes; columns 1 and 2 differ by 1, so it was shown as
  // one. A move to another row still counts as SingleByte, but its cells are unknown and stay -1.
  // Sequences with a missing number or one of five digits are not reports and remain among the
  // keys.
  const Case cases[] = {
      {"a UTF-8 terminal", "\x1B[5;1R\x1B[5;2R", "", V::Utf8, 1},
      {"a CP437 terminal", "\x1B[12;40R\x1B[12;43R", "", V::SingleByte, 3},
      {"keys before, between and after", "a\x1B[1;1Rb\x1B[1;2Rc", "abc", V::Utf8, 1},
      {"a cursor key is a key", "\x1B[A\x1B[3;1R\x1B[3;4R", "\x1B[A", V::SingleByte, 3},
      {"silent", "", "", V::NoAnswer, -1},
      {"one answer only", "\x1B[1;1R", "", V::NoAnswer, -1},
      {"garbage", "\x1B[;R\x1B[1;R\x1B[12345;1R\x1BxR", "\x1B[;R\x1B[1;R\x1B[12345;1R\x1BxR", V::NoAnswer, -1},
      {"wrapped to the next row", "\x1B[1;79R\x1B[2;2R", "", V::SingleByte, -1},
      {"a third report is the caller's", "\x1B[1;1R\x1B[1;2R\x1B[1;3R", "\x1B[1;3R", V::Utf8, 1},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.sent.size(); ++split) {
      CursorProbe probe;
      std::vector<LineByte> in = Bytes(c.sent), kept;
      probe.Take(in.data(), split, kept);
      probe.Take(in.data() + split, in.size() - split, kept);
      // The kept bytes are compared after Release, so that bytes a Take still holds as the
      // possible start of a report count too.
      probe.Release(kept);
      EXPECT_EQ(Text(kept), c.kept) << c.what << ", cut at " << split;
      EXPECT_EQ(probe.Judge(), c.verdict) << c.what << ", cut at " << split;
      EXPECT_EQ(probe.Cells(), c.cells) << c.what;
    }
  }
}

// Between the two position requests stands 1EA0h as E1 BA A0: one character in UTF-8, three in a
// set of single bytes, which is what makes the columns differ.
TEST(CursorProbe, AsksAndRubsOut) {
  std::string ask;
  CursorProbe::Ask(ask);
  EXPECT_EQ(ask, "\x1B[6n\xE1\xBA\xA0\x1B[6n");
  // A byte from 80h to 9Fh could act as a control instead of filling a cell, which would spoil the
  // measurement; A0h is the first value past that range.
  for (unsigned char c : ask) EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "a C1 control on a terminal of one byte";

  struct Case {
    std::string answers;
    std::string erase;
  };
  // After a first report the erase returns to that position, writes blanks and returns again;
  // columns 10 to 13 need three. A wrap gives no count, so three blanks are written, the most that
  // three bytes can fill. With no answer the position is unknown, and backspaces take its place.
  const Case cases[] = {
      {"\x1B[5;1R\x1B[5;2R", "\x1B[5;1H \x1B[5;1H"},
      {"\x1B[7;10R\x1B[7;13R", "\x1B[7;10H   \x1B[7;10H"},
      {"\x1B[1;79R\x1B[2;2R", "\x1B[1;79H   \x1B[1;79H"},
      {"", "\b\b\b   \b\b\b"},
  };
  for (const Case& c : cases) {
    CursorProbe probe;
    std::vector<LineByte> in = Bytes(c.answers), kept;
    probe.Take(in.data(), in.size(), kept);
    std::string erase;
    probe.Erase(erase);
    EXPECT_EQ(erase, c.erase);
  }
}

TEST(ChooseCharset, WhatTheClientNamesWinsThenTheProbe) {
  using A = TelnetHeard::Answer;
  auto probed = [](const std::string& answers) {
    CursorProbe probe;
    std::vector<LineByte> in = Bytes(answers), kept;
    probe.Take(in.data(), in.size(), kept);
    return probe;
  };
  const std::string utf8Probe = "\x1B[1;1R\x1B[1;2R", cp437Probe = "\x1B[1;1R\x1B[1;4R";
  struct Case {
    const char* what;
    TelnetHeard heard;
    std::string probe;
    LineCharset charset;
    const char* says;
  };
  TelnetHeard lang;
  lang.environment = A::Given;
  lang.lang = "C.UTF-8";
  // LANG still names UTF-8 in this copy, so a result taken from the probe shows that LC_ALL hid
  // it.
  TelnetHeard lcAll = lang;
  lcAll.lcAll = "C";  // LC_ALL wins over LANG, and names no set
  TelnetHeard ctype;
  ctype.lcCtype = "en_US.ISO-8859-1";
  ctype.lang = "de_DE.UTF-8";  // LC_CTYPE wins and is not one of ours
  TelnetHeard charset;
  charset.charset = A::Given;
  charset.charsetName = "IBM437";
  TelnetHeard ttype;
  ttype.terminalType = A::Given;
  ttype.terminalTypeName = "XTERM-256COLOR";
  TelnetHeard ttypeUtf8 = ttype;
  ttypeUtf8.terminalTypeName = "xterm-utf8";
  // ESC and BEL would act on a terminal that printed them as they are, so the explanation has to
  // show both as '?'.
  TelnetHeard hostile = ttype;
  hostile.terminalTypeName = "\x1B]0;owned\x07";
  // Where the client names a usable set, the probe is given the opposite result, so the charset
  // shows which one won. In the LC_CTYPE case LANG and the probe both point to UTF-8, and the
  // words "one cell" tell that the probe decided.
  const Case cases[] = {
      {"LANG=C.UTF-8", lang, cp437Probe, LineCharset::Utf8, "LANG=C.UTF-8"},
      {"LC_ALL=C", lcAll, cp437Probe, LineCharset::Cp437, "3 cells"},
      {"LC_CTYPE of another set", ctype, utf8Probe, LineCharset::Utf8, "one cell"},
      {"CHARSET IBM437", charset, utf8Probe, LineCharset::Cp437, "chose IBM437"},
      {"a terminal type alone", ttype, utf8Probe, LineCharset::Utf8, "; terminal type XTERM-256COLOR"},
      {"a terminal type naming UTF-8", ttypeUtf8, cp437Probe, LineCharset::Utf8, "terminal type names it"},
      {"nothing at all", TelnetHeard{}, "", LineCharset::Cp437, "no answer"},
      {"a caller's text is shown harmless", hostile, "", LineCharset::Cp437, "; terminal type ?]0;owned?"},
  };
  for (const Case& c : cases) {
    CharsetChoice choice = ChooseCharset(&c.heard, probed(c.probe));
    EXPECT_EQ(choice.charset, c.charset) << c.what;
    EXPECT_NE(choice.why.find(c.says), std::string::npos) << c.what << ": " << choice.why;
  }
  EXPECT_EQ(ChooseCharset(nullptr, probed(utf8Probe)).charset, LineCharset::Utf8);

  // Left without a value: the && below reads it only once CharsetNamed has returned true.
  LineCharset named;
  for (const char* name : {"UTF-8", "utf8", "C.UTF-8", "en_US.utf8@euro", "Utf_8"}) {
    EXPECT_TRUE(CharsetNamed(name, named) && named == LineCharset::Utf8) << name;
  }
  for (const char* name : {"IBM437", "cp437", "en_US.CP437"}) {
    EXPECT_TRUE(CharsetNamed(name, named) && named == LineCharset::Cp437) << name;
  }
  for (const char* name : {"C", "POSIX", "en_US", "en_US.ISO-8859-1", ""})
    EXPECT_FALSE(CharsetNamed(name, named)) << name;
}

// These are char so that std::string{IAC, DO, TTYPE} is a list of bytes. An int constant of 255
// does not fit a signed char, and the braces would refuse it as narrowing.
constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';
constexpr char TTYPE = 24, NEW_ENVIRON = 39, CHARSET = 42;

TEST(TelnetQuestions, TheDoorAsksAndReadsTheAnswers) {
  TelnetLayer layer(TelnetLayer::Start::Offer, TelnetLayer::Questions::CharacterSet);
  std::string wire;
  layer.Begin(wire);
  // The subnegotiations are expected in the opening itself, before the client has agreed to the
  // options. LC_ALL is asked for twice, as a VAR (0) and as a USERVAR (3), since a client may file
  // it under either. The order on the wire is not checked.
  for (const std::string& asked :
       {std::string{IAC, DO, TTYPE}, std::string{IAC, DO, NEW_ENVIRON}, std::string{IAC, WILL, CHARSET},
        std::string{IAC, SB, TTYPE, 1, IAC, SE}, std::string{IAC, SB, NEW_ENVIRON, 1, 0} + "LC_ALL" + '\3' + "LC_ALL"})
    EXPECT_NE(wire.find(asked), std::string::npos) << Hex(asked) << " in " << Hex(wire);
  EXPECT_TRUE(layer.Asking());

  // The client agrees and answers, in pieces cut anywhere.
  const std::string answers = std::string{IAC, WILL, TTYPE, IAC, WILL, NEW_ENVIRON, IAC, DO, CHARSET} +
                              std::string{IAC, SB, TTYPE, 0} + "XTERM" + std::string{IAC, SE} +
                              std::string{IAC, SB, NEW_ENVIRON, 0, 3} + "LANG" + '\1' + "C.UTF-8" + '\0' + "USER" +
                              '\1' + "x" + std::string{IAC, SE} + "typed";
  // In answers, the NEW_ENVIRON reply reads IS (0), USERVAR (3) LANG with VALUE (1) C.UTF-8, then
  // VAR (0) USER with value x.
  for (size_t split = 0; split <= answers.size(); ++split) {
    TelnetLayer client(TelnetLayer::Start::Offer, TelnetLayer::Questions::CharacterSet);
    std::string sent, data;
    client.Begin(sent);
    // Drops the opening offers, so the search in sent below sees just the replies to the client.
    sent.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(answers.data());
    client.FromWire(bytes, split, data, sent);
    client.FromWire(bytes + split, answers.size() - split, data, sent);
    EXPECT_EQ(data, "typed") << split;
    const TelnetHeard& heard = client.Heard();
    EXPECT_EQ(heard.terminalTypeName, "XTERM") << split;
    EXPECT_EQ(heard.lang, "C.UTF-8") << split;
    EXPECT_EQ(heard.environment, TelnetHeard::Answer::Given);
    // Agreed to choose: the door asks, and waits for the choice.
    EXPECT_NE(sent.find(std::string{IAC, SB, CHARSET, 1} + ";UTF-8;IBM437" + std::string{IAC, SE}), std::string::npos)
        << split << ": " << Hex(sent);
    EXPECT_TRUE(client.Asking());
    // Code 2 accepts one of the sets that code 1 offered. The client's other answers are in by
    // now, so this one ends Asking.
    std::string accepted = std::string{IAC, SB, CHARSET, 2} + "UTF-8" + std::string{IAC, SE};
    client.FromWire(reinterpret_cast<const uint8_t*>(accepted.data()), accepted.size(), data, sent);
    EXPECT_FALSE(client.Asking());
    EXPECT_EQ(client.Heard().charsetName, "UTF-8");
  }
}

// WONT answers a DO and DONT answers a WILL, so CHARSET, which the layer offers with WILL, is
// refused by DONT. A refusal settles a question just as an answer does.
TEST(TelnetQuestions, AClientThatRefusesEverythingEndsTheQuestions) {
  TelnetLayer layer(TelnetLayer::Start::Offer, TelnetLayer::Questions::CharacterSet);
  std::string wire, data;
  layer.Begin(wire);
  const std::string refusals =
      std::string{IAC, DONT, 1, IAC, DONT, 3, IAC, WONT, TTYPE, IAC, WONT, NEW_ENVIRON, IAC, DONT, CHARSET};
  wire.clear();
  layer.FromWire(reinterpret_cast<const uint8_t*>(refusals.data()), refusals.size(), data, wire);
  EXPECT_FALSE(layer.Asking());
  EXPECT_EQ(layer.Heard().terminalType, TelnetHeard::Answer::Refused);
  EXPECT_EQ(layer.Heard().charset, TelnetHeard::Answer::Refused);
  EXPECT_EQ(data, "");

  // A line that asks nothing, or a BBS's connection, offers nothing new.
  for (auto start : {TelnetLayer::Start::Offer, TelnetLayer::Start::Inherited}) {
    // The questions stay away for different reasons: the first layer is given None, while the
    // second inherits its connection and must keep quiet although CharacterSet is passed.
    TelnetLayer quiet(start, start == TelnetLayer::Start::Offer ? TelnetLayer::Questions::None
                                                                : TelnetLayer::Questions::CharacterSet);
    std::string begun;
    quiet.Begin(begun);
    EXPECT_EQ(begun.find(std::string{IAC, DO, TTYPE}), std::string::npos);
    EXPECT_FALSE(quiet.Asking());
  }
}

}  // namespace
}  // namespace platform::host
