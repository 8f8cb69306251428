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

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace platform::host {

class TelnetLayer {
 public:
  enum class Start {
    Offer,      // the door owns the connection: it negotiates first
    Inherited,  // a BBS negotiated already: answer, never offer again
  };

  explicit TelnetLayer(Start start);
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

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Data(const char* bytes, size_t count);
  // Appends the byte as libtelnet should see it (the option of a
  // subnegotiation replaced; nothing past the length libtelnet keeps) to
  // screened_, and advances the state it is in.
  void Screen(uint8_t byte);

  // Where libtelnet's parser stands: the states it passes through for the
  // caller's bytes, and how much of a subnegotiation it holds.
  enum class Parse : uint8_t { Data, Command, Option, SubOption, Sub, SubCommand };
  Parse parse_ = Parse::Data;
  size_t subLength_ = 0;
  std::string screened_;  // the caller's bytes of the call in progress, screened

  Start start_;
  telnet_t* telnet_ = nullptr;
  std::string* data_ = nullptr;  // where the call in progress puts its output
  std::string* wire_ = nullptr;
  bool afterCr_ = false;  // the last data byte was a CR
};

}  // namespace platform::host
