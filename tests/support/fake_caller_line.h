#pragma once
// The caller's side of a remote session on the simulated machine, in place of
// the UART layer: bytes arrive at virtual times, the carrier may go at a
// virtual time, and everything queued for the caller is kept.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "serial/port_core.h"

class FakeCallerLine {
 public:
  FakeCallerLine() = default;
  ~FakeCallerLine() { Detach(); }
  FakeCallerLine(const FakeCallerLine&) = delete;
  FakeCallerLine& operator=(const FakeCallerLine&) = delete;

  // Makes the started door's session remote on this line: the port operations
  // answer from it, `localSession` is cleared and `SessionPort` is its port.
  void Attach();
  // Puts the port operations back and forgets the session port.
  void Detach();

  // Bytes the caller types, the first at atMs, then one every gapMs.
  void Type(uint64_t atMs, const std::string& bytes, uint64_t gapMs = 20);

  std::deque<std::pair<uint64_t, uint8_t>> incoming;
  uint64_t carrierDropMs = ~0ull;
  std::string sent;     // every byte queued for the caller
  bool closed = false;  // the door closed the port

 private:
  ComPort port_{};
  PortDriverTable saved_{};
  bool attached_ = false;
};
