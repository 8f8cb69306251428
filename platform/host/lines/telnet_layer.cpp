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

// The same, on a line that asks what the caller's terminal shows: the
// client may say its terminal type and environment, and the door may offer
// to choose a character set.
constexpr uint8_t TelnetCharset = 42;  // CHARSET, RFC 2066
const telnet_telopt_t AskingOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, 0, TELNET_DO},
    {TELNET_TELOPT_NEW_ENVIRON, 0, TELNET_DO},
    {TelnetCharset, TELNET_WILL, 0},
    {-1, 0, 0},
};
constexpr uint8_t CharsetRequest = 1, CharsetAccepted = 2, CharsetRejected = 3;
// The most of an answer kept; a terminal type or locale is far shorter.
constexpr size_t AnswerLimit = 512;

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

TelnetLayer::TelnetLayer(Start start, Questions questions) : start_(start) {
  asking_ = questions == Questions::CharacterSet && start == Start::Offer;
  telnet_ = telnet_init(asking_ ? AskingOptions : Options, &TelnetLayer::OnEvent, 0, this);
  if (telnet_ == nullptr) std::abort();  // only when memory is exhausted
}

TelnetLayer::~TelnetLayer() { telnet_free(telnet_); }

void TelnetLayer::Begin(std::string& wire) {
  if (start_ == Start::Inherited) return;
  wire_ = &wire;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  if (asking_) {
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NEW_ENVIRON);
    telnet_negotiate(telnet_, TELNET_WILL, TelnetCharset);
    // Asked at once rather than after the client's WILL: a client takes
    // the DO before the request behind it, so both are answered in one
    // round trip; one that refuses ignores the request.
    telnet_ttype_send(telnet_);
    // Made here: libtelnet's own helper leaves out the SEND.
    std::string send(1, static_cast<char>(TELNET_ENVIRON_SEND));
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
      for (uint8_t kind : {TELNET_ENVIRON_VAR, TELNET_ENVIRON_USERVAR})
        send += static_cast<char>(kind) + std::string(name);
    telnet_subnegotiation(telnet_, TELNET_TELOPT_NEW_ENVIRON, send.data(), send.size());
  }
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
      if (byte == TELNET_SB) {
        parse_ = Parse::SubOption;
      } else if (byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT) {
        parse_ = Parse::Option;
        command_ = byte;
      } else {
        parse_ = Parse::Data;  // IAC IAC (a data byte) or a command
      }
      break;
    case Parse::Option:
      parse_ = Parse::Data;
      if (asking_) Negotiated(command_, byte);
      break;
    case Parse::SubOption:
      subLength_ = 0;
      parse_ = Parse::Sub;
      subOption_ = byte;
      subData_.clear();
      screened_.push_back(static_cast<char>(HarmlessOption));
      return;
    case Parse::Sub:
      if (byte == TELNET_IAC) {
        parse_ = Parse::SubCommand;
        // Past what libtelnet holds, the IAC waits to see what it starts.
        if (subLength_ == SubnegotiationLimit) return;
      } else {
        if (asking_ && subData_.size() < AnswerLimit) subData_ += static_cast<char>(byte);
        if (subLength_ == SubnegotiationLimit) return;  // dropped: as long as it is kept already
        ++subLength_;
      }
      break;
    case Parse::SubCommand:
      if (byte == TELNET_SE) {
        parse_ = Parse::Data;
        if (subLength_ == SubnegotiationLimit) screened_.push_back(static_cast<char>(TELNET_IAC));
        if (asking_) Subnegotiated();
      } else if (byte == TELNET_IAC) {
        parse_ = Parse::Sub;
        // A doubled IAC is one data byte of the subnegotiation.
        if (asking_ && subData_.size() < AnswerLimit) subData_ += static_cast<char>(byte);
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

void TelnetLayer::Negotiated(uint8_t command, uint8_t option) {
  using Answer = TelnetHeard::Answer;
  if (option == TELNET_TELOPT_TTYPE && command == TELNET_WONT && heard_.terminalType == Answer::Awaited)
    heard_.terminalType = Answer::Refused;
  if (option == TELNET_TELOPT_NEW_ENVIRON && command == TELNET_WONT && heard_.environment == Answer::Awaited)
    heard_.environment = Answer::Refused;
  if (option == TelnetCharset && command == TELNET_DONT && heard_.charset == Answer::Awaited)
    heard_.charset = Answer::Refused;
}

void TelnetLayer::Subnegotiated() {
  using Answer = TelnetHeard::Answer;
  const std::string& d = subData_;
  if (d.empty()) return;
  const uint8_t kind = static_cast<uint8_t>(d[0]);
  if (subOption_ == TELNET_TELOPT_TTYPE && kind == TELNET_TTYPE_IS) {
    if (heard_.terminalType == Answer::Given) return;  // the first one names the terminal
    heard_.terminalType = Answer::Given;
    heard_.terminalTypeName = d.substr(1);
  } else if (subOption_ == TELNET_TELOPT_NEW_ENVIRON && (kind == TELNET_ENVIRON_IS || kind == TELNET_ENVIRON_INFO)) {
    if (kind == TELNET_ENVIRON_IS) heard_.environment = Answer::Given;
    // VAR or USERVAR, the name, then VALUE and the value; ESC takes the
    // next byte as it is.
    std::string name, value;
    bool inValue = false, named = false;
    auto keep = [&] {
      if (!named) return;
      if (name == "LC_ALL") heard_.lcAll = value;
      if (name == "LC_CTYPE") heard_.lcCtype = value;
      if (name == "LANG") heard_.lang = value;
    };
    for (size_t i = 1; i < d.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(d[i]);
      if (c == TELNET_ENVIRON_VAR || c == TELNET_ENVIRON_USERVAR) {
        keep();
        name.clear();
        value.clear();
        inValue = false;
        named = true;
        continue;
      }
      if (c == TELNET_ENVIRON_VALUE) {
        inValue = true;
        continue;
      }
      if (c == TELNET_ENVIRON_ESC) {
        if (++i == d.size()) break;
        c = static_cast<uint8_t>(d[i]);
      }
      (inValue ? value : name) += static_cast<char>(c);
    }
    keep();
  } else if (subOption_ == TelnetCharset && heard_.charset == Answer::Awaited) {
    if (kind == CharsetAccepted) {
      heard_.charset = Answer::Given;
      heard_.charsetName = d.substr(1);
    } else if (kind == CharsetRejected) {
      heard_.charset = Answer::Refused;
    }
  }
}

void TelnetLayer::Data(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    bool folded = afterCr_ && (c == '\0' || c == '\n');
    afterCr_ = c == '\r';
    if (!folded) data_->push_back(c);
  }
}

void TelnetLayer::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self) {
  TelnetLayer& layer = *static_cast<TelnetLayer*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (layer.data_ != nullptr) layer.Data(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (layer.wire_ != nullptr) layer.wire_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DO:
      // The client agreed to choose a character set: the door's choices,
      // best first, asked once, where its agreement stands among the answers.
      if (event->neg.telopt == TelnetCharset && layer.asking_ && !layer.charsetRequested_) {
        layer.charsetRequested_ = true;
        static const char request[] = {CharsetRequest, ';', 'U', 'T', 'F', '-', '8', ';', 'I', 'B', 'M', '4', '3', '7'};
        telnet_subnegotiation(telnet, TelnetCharset, request, sizeof request);
      }
      break;
    default:
      // Negotiation is answered inside libtelnet; commands, subnegotiations
      // and protocol errors from the caller are dropped.
      break;
  }
}

}  // namespace platform::host
