#pragma once
// The sysop's keyboard on the host: standard input decoded into PC keys. The
// terminal's own key strings come from its terminfo entry; a terminal is put
// in raw modes for the run and given back as it was. Bytes are read only as
// far as one key needs, so keys the door never takes stay in the terminal's
// queue for whatever runs next.

#include <termios.h>

#include <cstdint>
#include <functional>

#include "platform/host/key_decoder.h"
#include "platform/host/wake_sources.h"
#include "platform/machine.h"

namespace platform::host {

class HostKeyboard {
 public:
  // The clock a key's bytes are timed by (the machine's milliseconds).
  explicit HostKeyboard(std::function<uint64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

  // Learns the terminal's key layout and, when setupterm() found its entry,
  // its key strings.
  void LoadKeys(const char* term, bool haveEntry);
  // Looks at standard input: a terminal (put in raw modes), a pipe or socket
  // (waited on), a file of keys (always readable), or nothing to read.
  void Open();
  // Raw modes again, after whoever stopped us may have changed them.
  void ApplyRawModes();
  // The terminal's modes as they were before Open.
  void Restore();

  // The next key without taking it. A begun sequence or bytes not yet read
  // count as a key waiting; key is then all zeros.
  bool Peek(KeyPair& key);
  bool Take(KeyPair& key);

  // Standard input may still bring keys (it has not ended, or never was).
  bool Readable() const { return open_; }

  // A sequence is begun; it is resolved at DeadlineMs if no byte follows.
  bool Pending() const { return decoder_.Pending(); }
  uint64_t DeadlineMs() const { return decoder_.DeadlineMs(); }

  // Standard input as a source of the host's wait, watched while its queue
  // was last found empty.
  WakeSource Source();

 private:
  long BytesWaiting() const;
  void ReadKeyBytes();
  void Close();

  std::function<uint64_t()> nowMs_;
  KeyDecoder decoder_;
  bool open_ = false, pollable_ = false, terminal_ = false;
  // The terminal's queue may hold bytes: not yet found empty, or the wait
  // has seen it readable since.
  bool mayHaveBytes_ = true;
  // Bytes the queue was last found to hold that are not read yet: as many
  // reads need no asking.
  long knownBytes_ = 0;
  termios savedModes_{};
  bool haveSavedModes_ = false;
};

}  // namespace platform::host
