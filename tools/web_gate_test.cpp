/*
 * Runs the functions of web_gate.h over tables of inputs and expected results, the refused inputs
 * beside the accepted ones. Token files are written to a temporary directory that the fixture
 * makes and removes; the other tests need no files, and none opens a connection. Each row starts
 * with fresh outputs or a fresh gate, so no row leans on an earlier one. The last test leaves the
 * gate aside and feeds key sequences to KeyDecoder, the other half of what a browser's key message
 * goes through.
 */
#include "tools/web_gate.h"

#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using platform::host::console::StatusReport;

// 64 digits stand for 32 random bytes. The set drops duplicates, so eight entries mean eight
// different tokens; a chance repeat among 256-bit values is too unlikely to matter.
TEST(WebToken, FreshTokensAreLongAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string token;
    ASSERT_TRUE(web::NewToken(token));
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(WebToken, OnlyTheWholeTokenMatches) {
  // The wrong offers differ in length, in the first byte or in the last, so a comparison that
  // stopped early at either end would show. The "F" row holds that case counts.
  const std::string token = "abcdefabcdefabcdef";
  struct Case {
    std::string offered;
    bool matches;
  } cases[] = {
      {token, true}, {"", false}, {token.substr(1), false}, {token + "a", false},
      {"abcdefabcdefabcdeF", false}, {"x" + token.substr(1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(web::SameToken(c.offered, token), c.matches) << c.offered;
  // Equal but empty strings need their own check, since a plain comparison would call them a
  // match.
  EXPECT_FALSE(web::SameToken("", "")) << "no token is no match";
}

TEST(WebToken, FoundInTheQueryElseTheCookie) {
  // Where both carry a token the query wins. "xchimewell_token" and "tokens" hold the right name
  // only as part of a longer one, and "/#token=abc" has no '?', so there is no query to search.
  struct Case {
    std::string target, cookie, token;
  } cases[] = {
      {"/?token=abc", "", "abc"},
      {"/ws?x=1&token=abc&y=2", "", "abc"},
      {"/", "chimewell_token=def", "def"},
      {"/", "other=1; chimewell_token=def; more=2", "def"},
      {"/?token=abc", "chimewell_token=def", "abc"},
      {"/", "xchimewell_token=def", ""},
      {"/?tokens=abc", "", ""},
      {"/#token=abc", "", ""},
      {"/", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(web::RequestToken(c.target, c.cookie), c.token) << c.target << " | " << c.cookie;
  EXPECT_EQ(web::TargetPath("/ws?token=a"), "/ws");
  EXPECT_EQ(web::TargetPath("/"), "/");
}

// Gives each test a directory of its own, removed with its contents afterwards, so file modes and
// links from one test cannot reach another.
class WebTokenFile : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array, not
    // a pointer to a literal.
    char pattern[] = "/tmp/chimewell-token-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Puts the text in the one file "token" with exactly the given mode and returns its path; each
  // call replaces the file before.
  std::string Write(const std::string& text, mode_t mode) {
    std::string path = (dir / "token").string();
    // A file left with mode 0400 could not be opened for writing again by an ordinary user, so it
    // is removed rather than overwritten.
    std::filesystem::remove(path);
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the mode changes and the path is returned.
    std::ofstream(path) << text;
    // chmod sets the mode after creation because the umask would otherwise have a say in it.
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(WebTokenFile, OnlyAPrivateFileWithAGoodTokenIsRead) {
  // "0123456789abcdef" is exactly the 16 characters required, so the rows with other modes fail
  // for the mode alone. The row with a space has 17 characters and fails only for the space.
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool read;
    std::string token;
  } cases[] = {
      {"private, one line", "0123456789abcdefXYZ\n", 0600, true, "0123456789abcdefXYZ"},
      {"owner read only", "0123456789abcdef", 0400, true, "0123456789abcdef"},
      {"readable by the group", "0123456789abcdef", 0640, false, ""},
      {"readable by all", "0123456789abcdef", 0644, false, ""},
      {"too short", "short", 0600, false, ""},
      {"a space in it", "0123456789 abcdef", 0600, false, ""},
      {"two lines", "0123456789abcdef\nmore", 0600, false, ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that an error from an earlier row cannot satisfy the check for a
    // message.
    std::string token, error;
    EXPECT_EQ(web::ReadTokenFile(Write(c.text, c.mode), token, error), c.read) << c.name << ": " << error;
    if (c.read) {
      EXPECT_EQ(token, c.token) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  std::string token, error;
  EXPECT_FALSE(web::ReadTokenFile((dir / "missing").string(), token, error));
  // The target is a file that would be accepted by itself, so the refusal can only come from the
  // link.
  std::filesystem::create_symlink(Write("0123456789abcdef", 0600), dir / "link");
  EXPECT_FALSE(web::ReadTokenFile((dir / "link").string(), token, error)) << "a link is not followed";
}

TEST(WebListen, HostAndPort) {
  // host and port are compared only for accepted rows. 65536 is one past the highest port, and
  // "Localhost" comes back in lower case.
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    uint16_t port;
  } cases[] = {
      {"8437", true, "127.0.0.1", 8437},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"Localhost:9000", true, "localhost", 9000},
      {"[::1]:8437", true, "[::1]", 8437},
      {"[::]:8437", true, "[::]", 8437},
      {"::1:8437", false, "", 0},
      {"[zz]:8437", false, "", 0},
      {"host:", false, "", 0},
      {":8437", false, "", 0},
      {"65536", false, "", 0},
      {"12ab", false, "", 0},
      {"a/b:80", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    web::ListenAddress address;
    std::string error;
    EXPECT_EQ(web::ParseListen(c.text, address, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.host, c.host) << c.text;
      EXPECT_EQ(address.port, c.port) << c.text;
    } else {
      // A refusal has to show the expected form, so the user sees what to type.
      EXPECT_NE(error.find("[HOST:]PORT"), std::string::npos) << c.text;
    }
  }
  EXPECT_TRUE(web::IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(web::IsLoopbackHost("127.1.2.3"));
  EXPECT_TRUE(web::IsLoopbackHost("[::1]"));
  EXPECT_TRUE(web::IsLoopbackHost("LOCALHOST"));
  EXPECT_FALSE(web::IsLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(web::IsLoopbackHost("192.168.1.2"));
  // The whole name is compared, so one that merely begins with "localhost" is not loopback.
  EXPECT_FALSE(web::IsLoopbackHost("localhost.evil.example"));
}

// Every request's Host is a name of this server, never one a rebinding site
// could point here; a WebSocket's Origin is the page's own.
TEST(WebGate, HostAndOrigin) {
  struct Case {
    const char* listen;
    uint16_t port;
    const char* publicUrl;
    std::string host;
    bool hostAllowed;
    std::string origin;
    bool originAllowed;
  } cases[] = {
      {"127.0.0.1", 8437, "", "127.0.0.1:8437", true, "http://127.0.0.1:8437", true},
      {"127.0.0.1", 8437, "", "localhost:8437", true, "http://localhost:8437", true},
      {"127.0.0.1", 8437, "", "LocalHost:8437", true, "http://localhost:8437", true},
      {"127.0.0.1", 8437, "", "[::1]:8437", true, "http://[::1]:8437", true},
      {"127.0.0.1", 8437, "", "127.0.0.1:8437", true, "http://localhost:8437", false},
      {"127.0.0.1", 8437, "", "127.0.0.1:8437", true, "https://127.0.0.1:8437", false},
      {"127.0.0.1", 8437, "", "127.0.0.1:8437", true, "http://evil.example", false},
      {"127.0.0.1", 8437, "", "127.0.0.1:8437", true, "", false},
      {"127.0.0.1", 8437, "", "127.0.0.1:8438", false, "http://127.0.0.1:8438", false},
      {"127.0.0.1", 8437, "", "127.0.0.1", false, "http://127.0.0.1", false},
      {"127.0.0.1", 8437, "", "evil.example:8437", false, "http://evil.example:8437", false},
      {"127.0.0.1", 8437, "", "192.168.1.5:8437", false, "http://192.168.1.5:8437", false},
      {"127.0.0.1", 8437, "", "", false, "http://127.0.0.1:8437", false},
      {"127.0.0.1", 80, "", "127.0.0.1", true, "http://127.0.0.1", true},
      {"0.0.0.0", 8437, "", "192.168.1.5:8437", true, "http://192.168.1.5:8437", true},
      {"0.0.0.0", 8437, "", "[fe80::1]:8437", true, "http://[fe80::1]:8437", true},
      {"0.0.0.0", 8437, "", "bbs.example:8437", false, "http://bbs.example:8437", false},
      {"192.168.1.5", 8437, "", "192.168.1.5:8437", true, "http://192.168.1.5:8437", true},
      {"192.168.1.5", 8437, "", "localhost:8437", false, "http://localhost:8437", false},
      {"127.0.0.1", 8437, "https://bbs.example", "bbs.example", true, "https://bbs.example", true},
      {"127.0.0.1", 8437, "https://bbs.example/", "127.0.0.1:8437", true, "https://bbs.example", true},
      {"127.0.0.1", 8437, "https://bbs.example", "bbs.example", true, "http://bbs.example", false},
      {"127.0.0.1", 8437, "https://bbs.example:4443", "bbs.example:4443", true, "https://bbs.example:4443", true},
      {"127.0.0.1", 8437, "https://bbs.example", "other.example", false, "https://other.example", false},
  };
  for (const Case& c : cases) {
    web::RequestGate gate;
    std::string error;
    // The gate must be configured before it is asked anything; a failure here ends the test, since
    // later answers would mean nothing.
    ASSERT_TRUE(gate.Configure(c.listen, c.port, c.publicUrl, error)) << error;
    EXPECT_EQ(gate.HostAllowed(c.host), c.hostAllowed) << c.listen << " " << c.publicUrl << " Host " << c.host;
    EXPECT_EQ(gate.OriginAllowed(c.origin, c.host), c.originAllowed)
        << c.listen << " " << c.publicUrl << " Host " << c.host << " Origin " << c.origin;
  }
  web::RequestGate gate;
  std::string error;
  // In turn: no scheme, a scheme other than http or https, no name, a user part, and a path.
  for (const char* bad : {"bbs.example", "ftp://bbs.example", "https://", "https://a@b", "https://b/x"})
    EXPECT_FALSE(gate.Configure("127.0.0.1", 8437, bad, error)) << bad;
}

TEST(WebBrowserMessage, WhatAPageMaySend) {
  using Kind = web::BrowserMessage::Kind;
  // The lengths 32 and 33 stand on either side of the key limit, as 255 and 256 do for the node.
  // Node 0 is valid for "open" but not for "key". In the row with two spaces after 4, the first
  // ends the number and the second is the key.
  struct Case {
    std::string text;
    bool ok;
    Kind kind;
    int node;
    std::string bytes;
  } cases[] = {
      {"open 4", true, Kind::Open, 4, ""},
      {"open 0", true, Kind::Open, 0, ""},
      {"open 255", true, Kind::Open, 255, ""},
      {"open 256", false, Kind::Open, 0, ""},
      {"open", false, Kind::Open, 0, ""},
      {"open 4 ", false, Kind::Open, 0, ""},
      {"open -1", false, Kind::Open, 0, ""},
      {"key 4 a", true, Kind::Key, 4, "a"},
      {"key 4  ", true, Kind::Key, 4, " "},
      {"key 12 \x1bOP", true, Kind::Key, 12, "\x1bOP"},
      {"key 4 " + std::string(32, 'x'), true, Kind::Key, 4, std::string(32, 'x')},
      {"key 4 " + std::string(33, 'x'), false, Kind::Key, 0, ""},
      {"key 0 a", false, Kind::Key, 0, ""},
      {"key 4 ", false, Kind::Key, 0, ""},
      {"key 4", false, Kind::Key, 0, ""},
      {"keys 4 a", false, Kind::Key, 0, ""},
      {"", false, Kind::Key, 0, ""},
  };
  for (const Case& c : cases) {
    web::BrowserMessage message;
    EXPECT_EQ(web::ParseBrowserMessage(c.text, message), c.ok) << c.text;
    // The parser may have set some fields before it refused, so they are compared only for
    // accepted messages.
    if (!c.ok) continue;
    EXPECT_EQ(message.kind, c.kind) << c.text;
    EXPECT_EQ(message.node, c.node) << c.text;
    EXPECT_EQ(message.bytes, c.bytes) << c.text;
  }
}

// A caller's name and reason reach the page as the text of their glyphs,
// nothing in them markup or a way out of the JSON string.
TEST(WebNodeList, CallerTextIsInert) {
  // These initializers go by position, so a field added or moved in StatusReport would shift the
  // values here.
  StatusReport jane{1, false, false, false, true, false, 125, "Jane", ""};
  // The length 12 counts the bytes: nine printable ones, then 01h, 1Bh and E1h. Those three come
  // out as the UTF-8 of their glyphs, not as escapes, because conversion precedes escaping.
  StatusReport eve{4, true, false, true, false, false, 3599, std::string("<img\"\\'&>\x01\x1b\xE1", 12),
                   "</script><b>"};
  StatusReport waiting{7, true, false, false, false, true, -5, "", ""};
  EXPECT_EQ(web::NodeListJson({jane, eve, waiting}),
            "{\"nodes\":["
            "{\"node\":1,\"caller\":\"Jane\",\"remote\":false,\"doing\":\"prompt\",\"paging\":false,\"reason\":\"\","
            "\"secondsLeft\":125,\"pagePending\":true,\"waitingForCaller\":false},"
            "{\"node\":4,\"caller\":\"\\u003cimg\\u0022\\u005c\\u0027\\u0026\\u003e\xE2\x98\xBA\xE2\x86\x90\xC3\x9F\","
            "\"remote\":true,\"doing\":\"paging\",\"paging\":true,"
            "\"reason\":\"\\u003c/script\\u003e\\u003cb\\u003e\",\"secondsLeft\":3599,\"pagePending\":false,"
            "\"waitingForCaller\":false},"
            "{\"node\":7,\"caller\":\"\",\"remote\":true,\"doing\":\"waiting for its caller\",\"paging\":false,"
            "\"reason\":\"\",\"secondsLeft\":0,\"pagePending\":false,\"waitingForCaller\":true}"
            "]}");
  EXPECT_EQ(web::NodeListJson({}), "{\"nodes\":[]}");
}

TEST(WebNodeList, TheGlyphTableHasEveryByte) {
  std::string table = web::GlyphTableJson();
  // An assertion, since the searches below mean little if the text is not the expected object.
  ASSERT_EQ(table.rfind("{\"glyphs\":\"", 0), 0u);
  // 0x01 is the smiling face, 0xDB the full block, 'A' itself; '"' escaped.
  EXPECT_NE(table.find("\xE2\x98\xBA"), std::string::npos);
  EXPECT_NE(table.find("\xE2\x96\x88"), std::string::npos);
  EXPECT_NE(table.find("\\u0022"), std::string::npos);
  // The byte 3Ch is in the table, so its absence in raw form means it was escaped.
  EXPECT_EQ(table.find('<'), std::string::npos);
}

// What the page sends for the sysop's keys (web/web.js, recorded from the
// browser by tests/e2e/web_browser.py) is the door's key once decoded, as
// chimewell-web decodes it: a fresh decoder per key, flushed.
TEST(WebKeys, ThePagesSequencesAreTheSysopsKeys) {
  using platform::host::KeyDecoder;
  namespace scan = platform::host::scan;
  // Keys without a character have 0 there and are told apart by scanCode; F10 is nine past F1. The
  // Alt-C literal is in two pieces because c is a hex digit and "\x1bc" would read as one longer
  // escape; h is not, so Alt-H needs no split.
  struct Case {
    const char* key;
    std::string sequence;
    uint8_t character, scanCode;
  } cases[] = {
      {"F1", "\x1bOP", 0, scan::F1},
      {"F10", "\x1b[21~", 0, scan::F1 + 9},
      {"Alt-C", "\x1b" "c", 0, 46},
      {"Alt-H", "\x1bh", 0, 35},
      {"PgUp", "\x1b[5~", 0, scan::PageUp},
      {"Shift-F1", "\x1b[1;2P", 0, scan::ShiftF1},
      {"Ctrl-F1", "\x1b[1;5P", 0, scan::CtrlF1},
      {"Ctrl-F10", "\x1b[21;5~", 0, scan::CtrlF1 + 9},
      {"Escape", "\x1b", 27, scan::Escape},
      {"Enter", "\r", 13, scan::Enter},
      {"Backspace", "\x7f", 8, scan::Backspace},
      {"a", "a", 'a', 0},
      {"\xC3\xA9 (code page 437 82h)", "\xC3\xA9", 0x82, 0},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    // Read as unsigned char, so that bytes such as C3h do not turn negative where char is signed.
    for (unsigned char byte : c.sequence) decoder.Feed(byte, 0);
    // A lone escape byte is also how the F1 sequence begins, so the decoder has to be told that
    // nothing more follows.
    decoder.Flush();
    platform::KeyPair key;
    ASSERT_TRUE(decoder.TakeKey(key)) << c.key;
    EXPECT_EQ(key.character, c.character) << c.key;
    EXPECT_EQ(key.scanCode, c.scanCode) << c.key;
    // A sequence the decoder did not know as a whole could fall apart into several keys; a second
    // one here would reveal that.
    EXPECT_FALSE(decoder.TakeKey(key)) << c.key << ": one key only";
  }
}

}  // namespace
