/*
 * Judges the text a request brings, without touching a socket. A token comes from NewToken or
 * ReadTokenFile, and SameToken can weigh it against what RequestToken finds in the target or
 * cookie. RequestGate::Configure stores the listening address and public URL in lower case;
 * HostAllowed and OriginAllowed compare headers with that state, so Configure must run first.
 * ParseBrowserMessage turns a page's message into a node and key bytes, and the JSON functions
 * carry node state the other way as escaped text.
 */
#include "tools/web_gate.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"

namespace web {

namespace {

constexpr size_t MaxKeyBytes = 32;

// Folds ASCII letters only, whatever the locale; bytes above 7Fh pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// None of these characters needs escaping in a query or a cookie, which matters because
// RequestToken does no percent-decoding.
bool TokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '-';
}

bool ParsePort(const std::string& text, uint16_t& port) {
  // Five digits at most keep the value to 99999, so the sum cannot overflow before the range
  // check; port is written only on success.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// "name:port", "[v6]:port", "name" (port 80) into its host and port.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port, uint16_t defaultPort) {
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay part of the host: "[::1]:80" gives "[::1]" and ":80".
    host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
  } else {
    // The first colon ends the name, so an unbracketed "::1" yields an empty host and is refused
    // below.
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string::npos ? "" : text.substr(colon);
  }
  if (host.empty()) return false;
  if (rest.empty()) {
    port = defaultPort;
    return true;
  }
  // Whatever follows the host must be a colon and a whole port: "name:" and "[::1]x" both fail.
  return rest[0] == ':' && ParsePort(rest.substr(1), port);
}

bool IsIpv4(const std::string& host) {
  in_addr a;
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool IsBracketedIpv6(const std::string& host) {
  // The length check also keeps size() - 2 from wrapping and leaves at least one character to
  // parse.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  in6_addr a;
  return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a) == 1;
}

void AppendJsonText(const std::string& cp437, std::string& out) {
  std::string utf8;
  // Conversion comes before escaping, so a code page control byte that has a glyph is sent as that
  // glyph, not as a control escape.
  for (unsigned char byte : cp437) platform::host::AppendCp437Utf8(byte, utf8);
  out += '"';
  for (unsigned char c : utf8) {
    // Beside JSON's own, the signs of markup, so that the text is inert
    // wherever it lands.
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

bool NewToken(std::string& token) {
  unsigned char bytes[32];
  size_t have = 0;
  while (have < sizeof bytes) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop adds up what it
    // gets until all 32 are there.
    ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  static const char Hex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    // The high half goes first: A7h becomes "a7".
    token += Hex[b >> 4];
    token += Hex[b & 15];
  }
  return true;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
  // The checks below use this descriptor, not the path, so the file that is checked is the one
  // that is read even if the path is replaced meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "cannot open the token file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "the token file " + path + " is not a regular file";
    return false;
  }
  // 0077 covers all group and other bits: 0640 leaves 0040 and is refused, 0400 leaves nothing and
  // passes.
  if (st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
    close(fd);
    error = "the token file " + path + " must be this user's own with mode 0600 (chmod 600 " + path + ")";
    return false;
  }
  char buffer[1024];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n < 0) {
    error = "cannot read the token file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Text that still fills the buffer may have been cut short, so it is refused. A line break
  // inside the text is no token character, which rules out a second line.
  bool good = text.size() >= 16 && text.size() < sizeof buffer && std::all_of(text.begin(), text.end(), TokenCharacter);
  if (!good) {
    error = "the token file " + path + " must hold one line of at least 16 characters from A-Z a-z 0-9 . _ ~ -";
    return false;
  }
  token = text;
  return true;
}

bool SameToken(const std::string& a, const std::string& b) {
  // An empty token matches nothing, not even another empty one, so the empty result of
  // RequestToken can never pass.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char differ = 0;
  // Every byte pair is folded in with no early exit; one differing bit anywhere leaves differ
  // nonzero.
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// Without a '?' find returns npos, and substr then takes the whole target.
std::string TargetPath(const std::string& target) { return target.substr(0, target.find('?')); }

std::string RequestToken(const std::string& target, const std::string& cookieHeader) {
  size_t query = target.find('?');
  if (query != std::string::npos) {
    std::string rest = target.substr(query + 1);
    size_t at = 0;
    while (at <= rest.size()) {
      size_t end = rest.find('&', at);
      std::string pair = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // The pair must begin with the name, so "tokens=abc" is passed over. The first match wins,
      // even an empty "token=", and the cookie is then not consulted.
      if (pair.rfind("token=", 0) == 0) return pair.substr(6);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  const std::string name = std::string(TokenCookie) + "=";
  size_t at = 0;
  while (at < cookieHeader.size()) {
    while (at < cookieHeader.size() && (cookieHeader[at] == ' ' || cookieHeader[at] == ';')) ++at;
    size_t end = cookieHeader.find(';', at);
    std::string pair = cookieHeader.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (pair.rfind(name, 0) == 0) return pair.substr(name.size());
    if (end == std::string::npos) break;
    // This leaves at on the semicolon, which the skipping loop above steps over in the next round.
    at = end;
  }
  return {};
}

bool ParseListen(const std::string& text, ListenAddress& address, std::string& error) {
  // The message is set before anything is parsed and remains after success, so go by the return
  // value. address changes only on success.
  error = "--listen takes [HOST:]PORT (a port of 0 to 65535; an IPv6 HOST in brackets), not \"" + text + "\"";
  ListenAddress parsed;
  if (text.find(':') == std::string::npos) {
    if (!ParsePort(text, parsed.port)) return false;
    address = parsed;
    return true;
  }
  // The last colon parts host from port: "[::1]:8437" splits cleanly, while "::1:8437" leaves
  // "::1", refused for its colon outside brackets.
  size_t colon = text.rfind(':');
  std::string host = text.substr(0, colon);
  if (host.empty() || !ParsePort(text.substr(colon + 1), parsed.port)) return false;
  if (host.front() == '[') {
    if (!IsBracketedIpv6(host)) return false;
  } else if (host.find(':') != std::string::npos || host.find_first_of("/?#@[] ") != std::string::npos) {
    return false;
  }
  parsed.host = Lower(host);
  address = parsed;
  return true;
}

bool IsLoopbackHost(const std::string& text) {
  std::string host = Lower(text);
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr a;
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool RequestGate::Configure(const std::string& host, uint16_t port, const std::string& publicUrl,
                            std::string& error) {
  host_ = Lower(host);
  // A bare IPv6 address gets brackets because SplitHostPort returns them with the host, and the
  // two are compared as text.
  if (host_.find(':') != std::string::npos && host_.front() != '[') host_ = "[" + host_ + "]";
  port_ = port;
  wildcard_ = host_ == "0.0.0.0" || host_ == "[::]";
  loopback_ = IsLoopbackHost(host_);
  // Clearing first means a second call without a public URL, or with a bad one, keeps nothing of
  // the earlier one.
  publicHost_.clear();
  publicOrigin_.clear();
  if (publicUrl.empty()) return true;
  error = "--public-url takes https://NAME[:PORT] or http://NAME[:PORT], not \"" + publicUrl + "\"";
  std::string url = Lower(publicUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string scheme;
  if (url.rfind("https://", 0) == 0)
    scheme = "https";
  else if (url.rfind("http://", 0) == 0)
    scheme = "http";
  else
    return false;
  // The 3 skips "://", so the name in an https URL starts at 8.
  std::string authority = url.substr(scheme.size() + 3);
  std::string name;
  uint16_t publicPort = 0;
  if (authority.find_first_of("/?#@ ") != std::string::npos ||
      !SplitHostPort(authority, name, publicPort, scheme == "https" ? 443 : 80))
    return false;
  // The split above only validates; the authority is kept as text, and a Host header has to spell
  // it the same way.
  publicHost_ = authority;
  publicOrigin_ = scheme + "://" + authority;
  return true;
}

bool RequestGate::HostAllowed(const std::string& hostHeader) const {
  std::string header = Lower(hostHeader);
  // The public name is tested before the port, since the proxy's port need not be the one listened
  // on.
  if (!publicHost_.empty() && header == publicHost_) return true;
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(header, host, port, 80) || port != port_) return false;
  if (host == host_) return true;
  if (loopback_ && IsLoopbackHost(host) && (host == "localhost" || IsIpv4(host) || IsBracketedIpv6(host)))
    return true;
  // Listening on every address, the browser may reach it by any of them;
  // an address literal is no name a rebinding site could hand out.
  return wildcard_ && (IsIpv4(host) || IsBracketedIpv6(host) || host == "localhost");
}

bool RequestGate::OriginAllowed(const std::string& origin, const std::string& hostHeader) const {
  std::string o = Lower(origin);
  // The public origin is accepted without looking at the Host, so HostAllowed remains a separate
  // check.
  if (!publicOrigin_.empty() && o == publicOrigin_) return true;
  // The public name is the proxy's: its pages come only from its origin.
  std::string host = Lower(hostHeader);
  return host != publicHost_ && HostAllowed(host) && o == "http://" + host;
}

// message may be partly filled when this returns false, so use it only after true.
bool ParseBrowserMessage(const std::string& text, BrowserMessage& message) {
  auto number = [](const std::string& digits, int& node) {
    // Three digits at most bound the value to 999 before the range check; signs and spaces fail as
    // non-digits.
    if (digits.empty() || digits.size() > 3) return false;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    node = value;
    return true;
  };
  if (text.rfind("open ", 0) == 0) {
    message.kind = BrowserMessage::Kind::Open;
    message.bytes.clear();
    return number(text.substr(5), message.node);
  }
  if (text.rfind("key ", 0) == 0) {
    // Only the first space after the node separates, so the key may itself be a space: "key 4" and
    // two spaces gives the byte " ".
    size_t space = text.find(' ', 4);
    if (space == std::string::npos) return false;
    message.kind = BrowserMessage::Kind::Key;
    message.bytes = text.substr(space + 1);
    return number(text.substr(4, space - 4), message.node) && message.node >= 1 && !message.bytes.empty() &&
           message.bytes.size() <= MaxKeyBytes;
  }
  return false;
}

std::string NodeListJson(const std::vector<platform::host::console::StatusReport>& nodes) {
  std::string out = "{\"nodes\":[";
  bool first = true;
  for (const auto& s : nodes) {
    if (!first) out += ',';
    first = false;
    // The first true state names the activity: a node both in chat and paging reads "chat", while
    // its "paging" field still says true.
    const char* doing = s.waitingForCaller ? "waiting for its caller"
                        : s.chat           ? "chat"
                        : s.paging         ? "paging"
                                           : "prompt";
    out += "{\"node\":" + std::to_string(s.node) + ",\"caller\":";
    AppendJsonText(s.caller, out);
    out += ",\"remote\":" + std::string(s.remote ? "true" : "false");
    out += ",\"doing\":\"" + std::string(doing) + "\"";
    out += ",\"paging\":" + std::string(s.paging ? "true" : "false");
    out += ",\"reason\":";
    AppendJsonText(s.reason, out);
    // A negative time left is sent as 0.
    out += ",\"secondsLeft\":" + std::to_string(std::max<int32_t>(s.secondsLeft, 0));
    out += ",\"pagePending\":" + std::string(s.pagePending ? "true" : "false");
    out += ",\"waitingForCaller\":" + std::string(s.waitingForCaller ? "true" : "false") + "}";
  }
  out += "]}";
  return out;
}

std::string GlyphTableJson() {
  std::string all;
  // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
  // std::string holds the zero byte like any other.
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  std::string out = "{\"glyphs\":";
  AppendJsonText(all, out);
  return out + "}";
}

}  // namespace web
