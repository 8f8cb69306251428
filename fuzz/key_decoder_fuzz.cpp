// The key decoder on any byte stream a terminal could send, at any pace:
// terminfo strings of the input's choosing, bytes with gaps, expiries, keys
// taken or left. It holds only bounded state, always comes back to its ground
// state, and a printable byte met there is that character's key.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/host/key_decoder.h"

using platform::KeyPair;
using platform::host::KeyDecoder;
using platform::host::KeyLayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  KeyDecoder decoder(in.ConsumeBool() ? KeyLayout::Xterm : KeyLayout::Vt220Shift);
  const int sequences = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < sequences; ++i) {
    std::string sequence = "\x1b" + in.ConsumeRandomLengthString(8);
    KeyPair key{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
    decoder.AddSequence(sequence, key);
  }
  uint64_t now = in.ConsumeIntegral<uint32_t>();
  KeyPair key;
  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegral<uint8_t>();
    // Keys an expiry or a flush resolved are read first, or left (op odd),
    // as the host leaves keys the door does not read.
    if (op & 1)
      while (decoder.TakeKey(key)) {
      }
    if (op < 200) {
      const uint8_t byte = in.ConsumeIntegral<uint8_t>();
      const bool ground = !decoder.Pending() && !decoder.HasKey();
      // Each byte arrives a gap after the last: mostly at once, some past the
      // lone-ESC time, some long after.
      now += op % 4 == 0 ? op : (op % 4 == 1 ? KeyDecoder::LoneEscapeMs : 0);
      decoder.Feed(byte, now);
      // The host reads every key the byte completed.
      size_t keys = 0;
      KeyPair first{};
      while (decoder.TakeKey(key)) {
        if (keys++ == 0) first = key;
        FUZZ_CHECK(keys <= KeyDecoder::MaxKeys, "more keys held than the buffer has room for");
      }
      if (ground && byte >= 0x20 && byte < 0x7F) {
        FUZZ_CHECK(keys == 1 && first.character == byte,
                   "printable byte 0x%02x in the ground state gave %zu keys, first (%u,%u)", byte, keys,
                   first.character, first.scanCode);
        FUZZ_CHECK(!decoder.Pending(), "a printable byte left a sequence begun");
      }
    } else if (op < 230) {
      now += in.ConsumeIntegralInRange<uint64_t>(0, 2 * KeyDecoder::SequenceMs);
      decoder.Expire(now);
    } else if (op < 250) {
      // The deadline of a begun sequence lies after its last byte and resolves it.
      if (decoder.Pending()) {
        uint64_t deadline = decoder.DeadlineMs();
        FUZZ_CHECK(deadline + KeyDecoder::SequenceMs >= now, "deadline %llu long before now %llu",
                   static_cast<unsigned long long>(deadline), static_cast<unsigned long long>(now));
        now = deadline > now ? deadline : now;
        decoder.Expire(now);
        FUZZ_CHECK(!decoder.Pending(), "a sequence outlived its deadline");
      }
    } else {
      decoder.Flush();
      FUZZ_CHECK(!decoder.Pending(), "flush left a sequence begun");
    }
  }
  decoder.Flush();
  FUZZ_CHECK(!decoder.Pending(), "flush left a sequence begun");
  return 0;
}
