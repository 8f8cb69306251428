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
  telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), count);
  data_ = nullptr;
  wire_ = nullptr;
}

void TelnetLayer::ToWire(const uint8_t* bytes, size_t count, std::string& wire) {
  wire_ = &wire;
  telnet_send(telnet_, reinterpret_cast<const char*>(bytes), count);
  wire_ = nullptr;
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
