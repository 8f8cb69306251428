#pragma once
// What the host's wait sleeps on besides the clock. Each channel that can
// wake the door (the signals' wake pipe, the keyboard, and in time the lines
// and the console socket) adds a source: before each wait it names the
// descriptor it wants watched, and it is told when that descriptor woke the
// wait. The wait itself knows no channel.

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::host {

// Why the host waits: a timed pause of the door (DelayMs), or the door idling
// between polls, when a key or a caller's byte must end the wait.
enum class WaitKind { Delay, Idle };

struct WakeSource {
  // The descriptor to watch for this wait and its poll() events; a descriptor
  // below zero sits this wait out.
  struct Watch {
    int fd = -1;
    short events = POLLIN;
    // When (MonotonicUs) the source wants the wait to end though its
    // descriptor stays quiet (a time-out of its own); ~0: never.
    uint64_t dueUs = ~0ull;
  };
  std::function<Watch(WaitKind)> watch;
  // The descriptor woke the wait with these poll() results.
  std::function<void(short revents)> woken;
};

class WakeSources {
 public:
  // Sources are watched in the order they were added.
  void Add(WakeSource source) { sources_.push_back(std::move(source)); }

  // Sleeps until a watched descriptor is ready or the time is up (in
  // microseconds, at most a quarter of an hour), then tells each ready
  // source; true when one was.
  bool Wait(WaitKind kind, uint64_t timeoutUs);

 private:
  std::vector<WakeSource> sources_;
  std::vector<pollfd> fds_;
  std::vector<size_t> owners_;  // the source of each entry of fds_
};

}  // namespace platform::host
