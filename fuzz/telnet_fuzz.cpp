// The telnet layer on any bytes a caller's client could send: cut anywhere
// between reads it gives the same data and the same answers as read whole;
// bytes without IAC come through as they are (CR NUL and CR LF as CR); the
// answers stay in proportion to what came; and whatever the door sends comes
// out of a peer's layer as it went in. A layer that asks what the caller's
// terminal shows hears the same whichever way the reads were cut.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/lines/telnet_layer.h"

using platform::host::TelnetLayer;

namespace {

std::string Folded(const std::string& wire) {
  std::string data;
  bool afterCr = false;
  for (char c : wire) {
    bool folded = afterCr && (c == '\0' || c == '\n');
    afterCr = c == '\r';
    if (!folded) data += c;
  }
  return data;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const TelnetLayer::Start start = in.ConsumeBool() ? TelnetLayer::Start::Offer : TelnetLayer::Start::Inherited;
  const TelnetLayer::Questions questions =
      in.ConsumeBool() ? TelnetLayer::Questions::CharacterSet : TelnetLayer::Questions::None;
  const std::string door = in.ConsumeRandomLengthString(512);
  std::vector<size_t> cuts;
  for (int i = in.ConsumeIntegralInRange(0, 16); i > 0; --i) cuts.push_back(in.ConsumeIntegral<uint16_t>());
  const std::string wire = in.ConsumeRemainingBytesAsString();

  TelnetLayer whole(start, questions), pieces(start, questions);
  std::string opening1, opening2, data1, data2, answers1, answers2;
  whole.Begin(opening1);
  pieces.Begin(opening2);
  FUZZ_CHECK(opening1 == opening2, "two layers opened differently");
  whole.FromWire(Bytes(wire), wire.size(), data1, answers1);
  size_t from = 0;
  for (size_t cut : cuts) {
    size_t to = from + cut % (wire.size() - from + 1);
    pieces.FromWire(Bytes(wire) + from, to - from, data2, answers2);
    from = to;
  }
  pieces.FromWire(Bytes(wire) + from, wire.size() - from, data2, answers2);
  FUZZ_CHECK(data1 == data2, "data depends on where the reads were cut (%zu vs %zu bytes)", data1.size(),
             data2.size());
  FUZZ_CHECK(answers1 == answers2, "answers depend on where the reads were cut");
  FUZZ_CHECK(data1.size() <= wire.size(), "more data (%zu) than bytes came (%zu)", data1.size(), wire.size());
  const platform::host::TelnetHeard &heard1 = whole.Heard(), &heard2 = pieces.Heard();
  FUZZ_CHECK(heard1.terminalType == heard2.terminalType && heard1.terminalTypeName == heard2.terminalTypeName &&
                 heard1.environment == heard2.environment && heard1.lcAll == heard2.lcAll &&
                 heard1.lcCtype == heard2.lcCtype && heard1.lang == heard2.lang && heard1.charset == heard2.charset &&
                 heard1.charsetName == heard2.charsetName,
             "what the client said depends on where the reads were cut");
  // One request for a character set at most, beside the answers to negotiation.
  FUZZ_CHECK(answers1.size() <= 3 * wire.size() + 32, "%zu bytes of answers to %zu", answers1.size(), wire.size());
  if (wire.find('\xFF') == std::string::npos)
    FUZZ_CHECK(data1 == Folded(wire), "bytes without IAC were changed");

  // The door's bytes reach a peer's layer as sent, the line ends folded.
  TelnetLayer sender(start), peer(TelnetLayer::Start::Inherited);
  std::string sent, received, peerAnswers;
  sender.ToWire(Bytes(door), door.size(), sent);
  peer.FromWire(Bytes(sent), sent.size(), received, peerAnswers);
  FUZZ_CHECK(received == Folded(door), "the door's %zu bytes arrived as %zu", door.size(), received.size());
  FUZZ_CHECK(peerAnswers.empty(), "the door's data made the peer answer");
  return 0;
}
