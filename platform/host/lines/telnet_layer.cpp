#include "platform/host/lines/telnet_layer.h"

#include <libtelnet.h>

#include <cstdlib>

namespace platform::host {

namespace {

// What the door does itself (us) and lets the caller do (him). Every option
// not listed is refused: WONT for a DO, DONT for a WILL.
const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// The most a subnegotiation holds in libtelnet (a longer one would end there
// and the rest be taken as data): the layer drops what comes past it, up to
// the subnegotiation's IAC SE.
constexpr size_t SubnegotiationLimit = 16384;
// What every subnegotiation of the caller's is handed over as: an option
// libtelnet does nothing of its own with. Those it parses itself (terminal
// type, environment, MSSP, ZMP) change its state when they are malformed,
// and COMPRESS2 starts inflating; the door drops every subnegotiation.
constexpr uint8_t HarmlessOption = TELNET_TELOPT_BINARY;

}  // namespace

TelnetLayer::TelnetLayer(Start start) : start_(start) {
  telnet_ = telnet_init(Options, &TelnetLayer::OnEvent, 0, this);
  if (telnet_ == nullptr) std::abort();  // only when memory is exhausted
}

TelnetLayer::~TelnetLayer() { telnet_free(telnet_); }

void TelnetLayer::Begin(std::string& wire) {
  if (start_ == Start::Inherited) return;
  wire_ = &wire;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  wire_ = nullptr;
}

void TelnetLayer::FromWire(const uint8_t* bytes, size_t count, std::string& data, std::string& wire) {
  data_ = &data;
  wire_ = &wire;
  screened_.clear();
  for (size_t i = 0; i < count; ++i) Screen(bytes[i]);
  if (!screened_.empty()) telnet_recv(telnet_, screened_.data(), screened_.size());
  data_ = nullptr;
  wire_ = nullptr;
}

void TelnetLayer::ToWire(const uint8_t* bytes, size_t count, std::string& wire) {
  wire_ = &wire;
  telnet_send(telnet_, reinterpret_cast<const char*>(bytes), count);
  wire_ = nullptr;
}

void TelnetLayer::Screen(uint8_t byte) {
  switch (parse_) {
    case Parse::Data:
      if (byte == TELNET_IAC) parse_ = Parse::Command;
      break;
    case Parse::Command:
      if (byte == TELNET_SB)
        parse_ = Parse::SubOption;
      else if (byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT)
        parse_ = Parse::Option;
      else
        parse_ = Parse::Data;  // IAC IAC (a data byte) or a command
      break;
    case Parse::Option:
      parse_ = Parse::Data;
      break;
    case Parse::SubOption:
      subLength_ = 0;
      parse_ = Parse::Sub;
      screened_.push_back(static_cast<char>(HarmlessOption));
      return;
    case Parse::Sub:
      if (byte == TELNET_IAC) {
        parse_ = Parse::SubCommand;
        // Past what libtelnet holds, the IAC waits to see what it starts.
        if (subLength_ == SubnegotiationLimit) return;
      } else if (subLength_ == SubnegotiationLimit) {
        return;  // dropped: the subnegotiation is already as long as it is kept
      } else {
        ++subLength_;
      }
      break;
    case Parse::SubCommand:
      if (byte == TELNET_SE) {
        parse_ = Parse::Data;
        if (subLength_ == SubnegotiationLimit) screened_.push_back(static_cast<char>(TELNET_IAC));
      } else if (byte == TELNET_IAC) {
        parse_ = Parse::Sub;
        // A doubled IAC is one data byte of the subnegotiation.
        if (subLength_ == SubnegotiationLimit) return;
        ++subLength_;
      } else {
        // Anything else ends the subnegotiation and is taken as a command.
        if (subLength_ == SubnegotiationLimit) screened_.push_back(static_cast<char>(TELNET_IAC));
        parse_ = Parse::Command;
        Screen(byte);
        return;
      }
      break;
  }
  screened_.push_back(static_cast<char>(byte));
}

void TelnetLayer::Data(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    bool folded = afterCr_ && (c == '\0' || c == '\n');
    afterCr_ = c == '\r';
    if (!folded) data_->push_back(c);
  }
}

void TelnetLayer::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  TelnetLayer& layer = *static_cast<TelnetLayer*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (layer.data_ != nullptr) layer.Data(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (layer.wire_ != nullptr) layer.wire_->append(event->data.buffer, event->data.size);
      break;
    default:
      // Negotiation is answered inside libtelnet; commands, subnegotiations
      // and protocol errors from the caller are dropped.
      break;
  }
}

}  // namespace platform::host
