#pragma once
// Telnet between a line's channel and its UART: the UART's bytes are the
// data, the channel's bytes the wire. The protocol itself is libtelnet's;
// this layer says what the door agrees to and keeps negotiation away from
// the door. It never touches a file descriptor.
//
// The door echoes and sends characters one at a time, so it offers ECHO and
// SUPPRESS-GO-AHEAD; it accepts BINARY in both directions and refuses every
// other option as the protocol asks. Commands and subnegotiations from the
// caller are answered or dropped, never passed on as keys; CR NUL and CR LF
// arrive as CR (Enter is one key whichever way the client ends a line).
//
// libtelnet starts inflating whatever follows a COMPRESS2 subnegotiation
// from the peer, agreed or not, and a malformed subnegotiation of an option
// it parses itself leaves it in another state than a well-formed one. The
// door never agrees to compression and drops every subnegotiation, so the
// layer follows the protocol's state alongside libtelnet and hands it each
// subnegotiation under an option it does nothing of its own with. Data is
// then never more than the bytes that came, however the reads were cut.
//
// A line whose character set is to be found asks the caller's client, at
// connect, for its terminal type (TERMINAL-TYPE), its locale (NEW-ENVIRON:
// LC_ALL, LC_CTYPE, LANG) and for a character set (CHARSET, UTF-8 or
// IBM437); the layer reads the answers itself from what it screens.

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace platform::host {

// What a caller's client said of its terminal when the layer asked.
struct TelnetHeard {
  enum class Answer : uint8_t { Awaited, Refused, Given };
  Answer terminalType = Answer::Awaited;
  Answer environment = Answer::Awaited;
  Answer charset = Answer::Awaited;
  std::string terminalTypeName;
  std::string lcAll, lcCtype, lang;
  std::string charsetName;  // the one the client accepted
  bool Awaiting() const {
    return terminalType == Answer::Awaited || environment == Answer::Awaited || charset == Answer::Awaited;
  }
};

class TelnetLayer {
 public:
  enum class Start {
    Offer,      // the door owns the connection: it negotiates first
    Inherited,  // a BBS negotiated already: answer, never offer again
  };

  enum class Questions {
    None,
    CharacterSet,  // ask what the caller's terminal shows (an owned connection only)
  };

  explicit TelnetLayer(Start start, Questions questions = Questions::None);
  ~TelnetLayer();
  TelnetLayer(const TelnetLayer&) = delete;
  TelnetLayer& operator=(const TelnetLayer&) = delete;

  // The door's opening offers (none for an inherited connection), appended to wire.
  void Begin(std::string& wire);
  // Bytes from the caller: their data is appended to data, the answers they
  // call for to wire. A sequence may be split anywhere between two calls.
  void FromWire(const uint8_t* bytes, size_t count, std::string& data, std::string& wire);
  // The door's bytes, escaped for the wire (every 0xFF doubled), appended to wire.
  void ToWire(const uint8_t* bytes, size_t count, std::string& wire);

  // The layer asked, and some answer is still to come.
  bool Asking() const { return asking_ && heard_.Awaiting(); }
  const TelnetHeard& Heard() const { return heard_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Data(const char* bytes, size_t count);
  // Appends the byte as libtelnet should see it (the option of a
  // subnegotiation replaced; nothing past the length libtelnet keeps) to
  // screened_, and advances the state it is in.
  void Screen(uint8_t byte);
  // The caller's WILL, WONT, DO or DONT, and a whole subnegotiation of an
  // option the layer asked about.
  void Negotiated(uint8_t command, uint8_t option);
  void Subnegotiated();

  // Where libtelnet's parser stands: the states it passes through for the
  // caller's bytes, and how much of a subnegotiation it holds.
  enum class Parse : uint8_t { Data, Command, Option, SubOption, Sub, SubCommand };
  Parse parse_ = Parse::Data;
  size_t subLength_ = 0;
  std::string screened_;  // the caller's bytes of the call in progress, screened
  uint8_t command_ = 0;    // the negotiation command in progress
  uint8_t subOption_ = 0;  // the option of the subnegotiation in progress
  std::string subData_;    // its bytes, when it is one the layer asked about

  bool asking_ = false;
  bool charsetRequested_ = false;
  TelnetHeard heard_;

  Start start_;
  telnet_t* telnet_ = nullptr;
  std::string* data_ = nullptr;  // where the call in progress puts its output
  std::string* wire_ = nullptr;
  bool afterCr_ = false;  // the last data byte was a CR
};

}  // namespace platform::host
