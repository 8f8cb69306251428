#pragma once
// The pieces of chimewell-web that decide, apart from any network code:
// the token and how a request shows it, which Host and Origin a request may
// name, the address to listen on, what a browser may send, and the node list
// as the page reads it. The HTTP and WebSocket work is tools/web.cpp's.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/console_protocol.h"

namespace web {

// The cookie that carries the token after the first visit.
inline constexpr const char* TokenCookie = "chimewell_token";

// A fresh token from the kernel's random source: 32 bytes as 64 hex digits.
// False when the source cannot be read.
bool NewToken(std::string& token);
// The token kept in a file: the file is the user's own, mode 0600 (no bits
// for group or others), holding one line of at least 16 characters from
// [A-Za-z0-9._~-]. False with the reason.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);
// Compares in time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b);
// The token a request carries: ?token= in its target, else the cookie.
std::string RequestToken(const std::string& target, const std::string& cookieHeader);
// The target's path, without the query.
std::string TargetPath(const std::string& target);

// --listen [HOST:]PORT. HOST may be a name, an IPv4 address or a bracketed
// IPv6 address; without it, 127.0.0.1. PORT 0 takes any free port.
struct ListenAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 8437;
};
bool ParseListen(const std::string& text, ListenAddress& address, std::string& error);
// An address of this machine's loopback (127/8, ::1, localhost).
bool IsLoopbackHost(const std::string& host);

// Which Host and Origin headers the server answers.
class RequestGate {
 public:
  // host and port: where the server listens (the port it got); publicUrl:
  // the address a TLS proxy in front of it shows the browser
  // ("https://NAME[:PORT]"), or empty.
  bool Configure(const std::string& host, uint16_t port, const std::string& publicUrl, std::string& error);
  // Host names a way to this server: the address it listens on, localhost
  // when that is loopback, any address literal when it listens on all, the
  // public URL's name. Never a name an outside site could point here.
  bool HostAllowed(const std::string& hostHeader) const;
  // A WebSocket's Origin is the page's own: http:// and the request's (allowed)
  // Host, or the public URL's origin.
  bool OriginAllowed(const std::string& origin, const std::string& hostHeader) const;

 private:
  std::string host_;  // lower case, IPv6 in brackets
  uint16_t port_ = 0;
  bool wildcard_ = false, loopback_ = false;
  std::string publicHost_, publicOrigin_;  // "name[:port]", "https://name[:port]"
};

// What a page sends over its WebSocket: "open N" (show node N's screen, 0
// for none) or "key N BYTES" (the bytes a terminal sends for one key, at most
// 32 of them).
struct BrowserMessage {
  enum class Kind { Open, Key } kind = Kind::Open;
  int node = 0;
  std::string bytes;
};
bool ParseBrowserMessage(const std::string& text, BrowserMessage& message);

// The node list as the page reads it: {"nodes":[{...},...]}, every caller
// and reason as the text of its glyphs, escaped so that no byte of them is
// markup anywhere.
std::string NodeListJson(const std::vector<platform::host::console::StatusReport>& nodes);

// {"glyphs":"..."}: the glyph of every code page 437 byte, in order, for
// the page to draw cells with the door's own table.
std::string GlyphTableJson();

}  // namespace web
