#pragma once
// The host's monotonic clock, for waits and time-outs that must not jump with
// the wall clock.

#include <time.h>

#include <cstdint>

namespace platform::host {

inline uint64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

inline uint64_t MonotonicMs() { return MonotonicUs() / 1000; }

// The monotonic clock at the kernel's tick (a few ms): cheap enough to read on
// every call of a polling loop, fine enough for intervals of tens of ms.
inline uint64_t CoarseMonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace platform::host
