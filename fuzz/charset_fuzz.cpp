// A line's character set stage and the cursor probe on any bytes a caller
// could send: cut anywhere between reads they give what they give read
// whole; no more characters than bytes came (and the few held from before);
// what the door sends comes back from a UTF-8 caller as it went; the probe
// keeps every byte that is not one of its two answers.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/lines/charset_probe.h"
#include "platform/host/lines/line_charset.h"

using platform::LineByte;
using platform::host::CharsetStage;
using platform::host::CursorProbe;
using platform::host::LineCharset;
using platform::host::LineDelete;

namespace {

std::vector<LineByte> Characters(const std::string& bytes) {
  std::vector<LineByte> out;
  for (unsigned char c : bytes) out.push_back(LineByte{c, 0});
  return out;
}

std::string Text(const std::vector<LineByte>& bytes) {
  std::string text;
  for (const LineByte& b : bytes) text += static_cast<char>(b.value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const LineCharset charset = in.ConsumeBool() ? LineCharset::Utf8 : LineCharset::Cp437;
  const LineDelete del = in.ConsumeBool() ? LineDelete::Kept : LineDelete::AsBackspace;
  const std::string door = in.ConsumeRandomLengthString(512);
  std::vector<size_t> cuts;
  for (int i = in.ConsumeIntegralInRange(0, 16); i > 0; --i) cuts.push_back(in.ConsumeIntegral<uint16_t>());
  const std::vector<LineByte> caller = Characters(in.ConsumeRemainingBytesAsString());

  CharsetStage whole(charset, del), pieces(charset, del);
  CursorProbe probeWhole, probePieces;
  std::vector<LineByte> door1, door2, kept1, kept2;
  whole.FromCaller(caller.data(), caller.size(), door1);
  probeWhole.Take(caller.data(), caller.size(), kept1);
  size_t from = 0;
  auto piece = [&](size_t to) {
    pieces.FromCaller(caller.data() + from, to - from, door2);
    probePieces.Take(caller.data() + from, to - from, kept2);
    from = to;
  };
  for (size_t cut : cuts) piece(from + cut % (caller.size() - from + 1));
  piece(caller.size());
  FUZZ_CHECK(Text(door1) == Text(door2), "the door's characters depend on where the reads were cut");
  FUZZ_CHECK(door1.size() <= caller.size(), "%zu characters from %zu bytes", door1.size(), caller.size());
  FUZZ_CHECK(Text(kept1) == Text(kept2), "the probe's keys depend on where the reads were cut");
  FUZZ_CHECK(probeWhole.Judge() == probePieces.Judge(), "the probe's verdict depends on the cuts");
  probeWhole.Release(kept1);
  // The two answers are the most the probe takes out, each at least 6 bytes.
  FUZZ_CHECK(kept1.size() <= caller.size() && (probeWhole.Outstanding() || kept1.size() + 12 <= caller.size()),
             "the probe kept %zu of %zu bytes", kept1.size(), caller.size());

  // The door's bytes through a UTF-8 line and back: as sent, DEL as BS.
  CharsetStage out(LineCharset::Utf8, del), back(LineCharset::Utf8, del);
  std::string wire;
  out.ToCaller(reinterpret_cast<const uint8_t*>(door.data()), door.size(), wire);
  std::vector<LineByte> returned;
  const std::vector<LineByte> sent = Characters(wire);
  back.FromCaller(sent.data(), sent.size(), returned);
  std::string expected = door;
  if (del == LineDelete::AsBackspace)
    for (char& c : expected)
      if (c == '\x7F') c = '\b';
  FUZZ_CHECK(Text(returned) == expected, "the door's %zu bytes came back as %zu", door.size(), returned.size());
  return 0;
}
