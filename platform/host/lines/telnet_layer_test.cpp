#include "platform/host/lines/telnet_layer.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::host {
namespace {

// Wire bytes, written with the protocol's names so a case reads as the exchange.
const std::string IAC = "\xFF", DONT = "\xFE", DO = "\xFD", WONT = "\xFC", WILL = "\xFB", SB = "\xFA", SE = "\xF0";
const std::string ECHO_ = std::string(1, '\x01'), SGA = "\x03", BINARY = std::string(1, '\0'), TTYPE = "\x18",
                  NAWS = "\x1F", LINEMODE = "\x22", AYT = "\xF6", IP = "\xF4", NOP = "\xF1", BRK = "\xF3",
                  COMPRESS2 = "\x56", NEW_ENVIRON = "\x27";
const std::string Nul = std::string(1, '\0');

std::string Show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char hex[8];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

struct Result {
  std::string data, wire;
};

// The caller's bytes fed in pieces: cut at the given offsets.
Result Feed(TelnetLayer::Start start, const std::string& input, const std::vector<size_t>& cuts) {
  TelnetLayer layer(start);
  Result r;
  std::string opening;
  layer.Begin(opening);
  size_t from = 0;
  for (size_t cut : cuts) {
    layer.FromWire(reinterpret_cast<const uint8_t*>(input.data()) + from, cut - from, r.data, r.wire);
    from = cut;
  }
  layer.FromWire(reinterpret_cast<const uint8_t*>(input.data()) + from, input.size() - from, r.data, r.wire);
  return r;
}

struct Case {
  const char* name;
  std::string fromCaller;
  std::string data;     // what reaches the door
  std::string answers;  // what the door sends back
};

// Every case is fed whole, cut in two at every offset, and a byte at a time:
// the results must not depend on where the reads split the stream.
void Check(TelnetLayer::Start start, const Case& c) {
  std::vector<std::vector<size_t>> splits = {{}};
  for (size_t i = 1; i < c.fromCaller.size(); ++i) splits.push_back({i});
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < c.fromCaller.size(); ++i) everyByte.push_back(i);
  splits.push_back(everyByte);
  for (const auto& cuts : splits) {
    Result r = Feed(start, c.fromCaller, cuts);
    std::string where = cuts.empty() ? "whole" : cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : "bytewise";
    EXPECT_EQ(Show(r.data), Show(c.data)) << c.name << " (" << where << ")";
    EXPECT_EQ(Show(r.wire), Show(c.answers)) << c.name << " (" << where << ")";
  }
}

TEST(TelnetLayer, OffersEchoAndSuppressGoAheadAtConnect) {
  TelnetLayer owned(TelnetLayer::Start::Offer);
  std::string wire;
  owned.Begin(wire);
  EXPECT_EQ(Show(wire), Show(IAC + WILL + ECHO_ + IAC + WILL + SGA));

  TelnetLayer inherited(TelnetLayer::Start::Inherited);
  wire.clear();
  inherited.Begin(wire);
  EXPECT_EQ(wire, "");
}

TEST(TelnetLayer, CallerBytesOnAConnectionTheDoorOpened) {
  const Case cases[] = {
      {"plain keys", "hello", "hello", ""},
      {"the client agrees to our offers", IAC + DO + ECHO_ + IAC + DO + SGA + "x", "x", ""},
      {"IAC IAC is one 0xFF", "a" + IAC + IAC + "b", "a\xFF" "b", ""},
      {"CR NUL is CR", "y\r" + Nul + "n", "y\rn", ""},
      {"CR LF is CR", "y\r\nn", "y\rn", ""},
      {"a lone CR and a lone LF stay", "\r\r\n\n", "\r\r\n", ""},
      {"NUL not after CR stays", Nul + "a", Nul + "a", ""},
      {"commands never reach the door", "a" + IAC + AYT + IAC + IP + IAC + NOP + IAC + BRK + "b", "ab", ""},
      {"a subnegotiation never reaches the door",
       "1" + IAC + SB + TTYPE + Nul + "xterm" + IAC + IAC + "z" + IAC + SE + "2", "12", ""},
      {"window size is refused, its subnegotiation dropped",
       IAC + WILL + NAWS + IAC + SB + NAWS + Nul + "P" + Nul + "\x18" + IAC + SE + "k", "k", IAC + DONT + NAWS},
      {"terminal type and linemode are refused", IAC + WILL + TTYPE + IAC + DO + LINEMODE,
       "", IAC + DONT + TTYPE + IAC + WONT + LINEMODE},
      {"binary is accepted both ways", IAC + DO + BINARY + IAC + WILL + BINARY + IAC + IAC + "a",
       "\xFF" "a", IAC + WILL + BINARY + IAC + DO + BINARY},
      {"the caller may suppress go-ahead too", IAC + WILL + SGA, "", IAC + DO + SGA},
      {"the caller may not echo", IAC + WILL + ECHO_, "", IAC + DONT + ECHO_},
      {"our offer refused, then asked for", IAC + DONT + ECHO_ + IAC + DO + ECHO_, "", IAC + WILL + ECHO_},
      {"echo agreed, then turned off", IAC + DO + ECHO_ + IAC + DONT + ECHO_, "", IAC + WONT + ECHO_},
      {"a refusal is not answered again", IAC + WONT + TTYPE + IAC + DONT + NAWS, "", ""},
      {"CR then a command then LF: the LF is the command's neighbour, still folded",
       "\r" + IAC + NOP + "\n", "\r", ""},
  };
  for (const Case& c : cases) Check(TelnetLayer::Start::Offer, c);
}

TEST(TelnetLayer, InheritedConnectionAnswersButNeverOffers) {
  const Case cases[] = {
      {"keys", "abc\r\n", "abc\r", ""},
      // The BBS's offer was answered after it handed the caller over: already
      // agreed as far as the door is concerned, so it is confirmed once.
      {"a late DO ECHO", IAC + DO + ECHO_, "", IAC + WILL + ECHO_},
      {"unsupported options are refused", IAC + DO + TTYPE + IAC + WILL + NAWS, "", IAC + WONT + TTYPE + IAC + DONT + NAWS},
      {"escaped 0xFF", IAC + IAC, "\xFF", ""},
  };
  for (const Case& c : cases) Check(TelnetLayer::Start::Inherited, c);
}

// A zlib stream of 5000 'a's, 29 bytes: what a client that compressed its
// input would send after IAC SB COMPRESS2 IAC SE.
const std::string Deflated = std::string(
    "\x78\x9c\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xac\xeb\x5f\xc2\x14\x7e\x40\x01\x00\x00\x00\x00\x6f"
    "\x03\x4b\x6f\x66\xf2",
    29);

TEST(TelnetLayer, TheCallerCannotSwitchOnCompression) {
  // The door never agrees to compression, so the bytes after a caller's
  // compression start are its data as they came, never inflated (which
  // would turn 29 bytes into 5000 and every read into many times its size).
  for (TelnetLayer::Start start : {TelnetLayer::Start::Offer, TelnetLayer::Start::Inherited}) {
    const Case cases[] = {
        {"a compression start ended by IAC SE", "k" + IAC + SB + COMPRESS2 + IAC + SE + Deflated, "k" + Deflated, ""},
        {"one ended by another command", IAC + SB + COMPRESS2 + "x" + IAC + NOP + Deflated, Deflated, ""},
        {"one cut short by a new subnegotiation",
         IAC + SB + TTYPE + IAC + SB + COMPRESS2 + IAC + SE + Deflated, Deflated, ""},
        {"an escaped 0xFF before the same bytes is data", IAC + IAC + SB + COMPRESS2 + "z", "\xFF\xFA\x56z", ""},
        {"the option byte of a negotiation is not a subnegotiation",
         IAC + DONT + IAC + SB + COMPRESS2, "\xFA\x56", ""},
        // A malformed subnegotiation of an option libtelnet parses itself
        // made it skip the command that ended it and take the next byte as
        // one: here SB, so that the COMPRESS2 after it began a subnegotiation.
        {"a malformed environment subnegotiation ended by a command",
         IAC + SB + NEW_ENVIRON + "\x01" + IAC + "@" + SB + COMPRESS2 + IAC + NEW_ENVIRON + Deflated,
         SB + COMPRESS2 + Deflated, ""},
        {"an empty terminal type ended by a command", IAC + SB + TTYPE + IAC + NOP + "ab", "ab", ""},
    };
    for (const Case& c : cases) Check(start, c);
  }
}

TEST(TelnetLayer, ASubnegotiationLongerThanKeptIsDroppedUpToItsEnd) {
  // libtelnet keeps 16384 bytes of a subnegotiation; past them it used to
  // end it and pass the rest on as the caller's keys. Now all of it is
  // dropped up to whatever ends it, and a compression start after it is
  // still seen. Whole, cut just before the end, and in reads of 64 bytes.
  const std::string q(20000, 'q');
  struct LongCase {
    const char* name;
    std::string fromCaller;
    std::string data;
  };
  const LongCase cases[] = {
      {"ended by IAC SE", IAC + SB + TTYPE + q + IAC + SE + "ab", "ab"},
      {"an escaped 0xFF past the limit", IAC + SB + TTYPE + q + IAC + IAC + "q" + IAC + SE + "ab", "ab"},
      {"ended by another command", IAC + SB + TTYPE + q + IAC + NOP + "ab", "ab"},
      {"exactly as long as kept", IAC + SB + TTYPE + std::string(16384, 'q') + IAC + SE + "ab", "ab"},
      {"a compression start after it",
       IAC + SB + TTYPE + q + IAC + SE + IAC + SB + COMPRESS2 + IAC + SE + Deflated, Deflated},
  };
  for (TelnetLayer::Start start : {TelnetLayer::Start::Offer, TelnetLayer::Start::Inherited}) {
    for (const LongCase& c : cases) {
      SCOPED_TRACE(c.name);
      const size_t end = c.fromCaller.size() - c.data.size() - 1;
      std::vector<size_t> reads;
      for (size_t i = 64; i < c.fromCaller.size(); i += 64) reads.push_back(i);
      for (const auto& cuts : std::vector<std::vector<size_t>>{{}, {end}, reads})
        EXPECT_EQ(Show(Feed(start, c.fromCaller, cuts).data), Show(c.data));
    }
  }
}

TEST(TelnetLayer, EveryFFTheDoorSendsIsDoubled) {
  TelnetLayer layer(TelnetLayer::Start::Offer);
  std::string wire;
  const std::string door = "\xFF" "A\xFF\xFF" "B\r\n\xFE\xFF";
  layer.ToWire(reinterpret_cast<const uint8_t*>(door.data()), door.size(), wire);
  EXPECT_EQ(Show(wire), Show("\xFF\xFF" "A\xFF\xFF\xFF\xFF" "B\r\n\xFE\xFF\xFF"));

  // Every byte value passes, only 0xFF grows.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  wire.clear();
  layer.ToWire(reinterpret_cast<const uint8_t*>(all.data()), all.size(), wire);
  EXPECT_EQ(wire, all + "\xFF");
}

}  // namespace
}  // namespace platform::host
