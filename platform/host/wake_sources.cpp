#include "platform/host/wake_sources.h"

#include <time.h>

#include <algorithm>

#include "platform/host/monotonic.h"

namespace platform::host {

namespace {
// A guard on the length of one wait; the door's own deadlines (the
// inactivity limit at most five minutes off) come sooner.
constexpr uint64_t MaxWaitUs = 900000000;
}  // namespace

bool WakeSources::Wait(WaitKind kind, uint64_t timeoutUs) {
  fds_.clear();
  owners_.clear();
  uint64_t dueUs = ~0ull;
  for (size_t i = 0; i < sources_.size(); ++i) {
    WakeSource::Watch w = sources_[i].watch(kind);
    dueUs = std::min(dueUs, w.dueUs);
    if (w.fd < 0) continue;
    fds_.push_back({w.fd, w.events, 0});
    owners_.push_back(i);
  }
  if (dueUs != ~0ull) {
    const uint64_t nowUs = MonotonicUs();
    timeoutUs = std::min(timeoutUs, dueUs > nowUs ? dueUs - nowUs : 0);
  }
  uint64_t us = std::min<uint64_t>(timeoutUs, MaxWaitUs);
  timespec timeout{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  int ready = ppoll(fds_.data(), static_cast<nfds_t>(fds_.size()), &timeout, nullptr);
  if (ready <= 0) return false;
  for (size_t i = 0; i < fds_.size(); ++i)
    if (fds_[i].revents != 0) sources_[owners_[i]].woken(fds_[i].revents);
  return true;
}

}  // namespace platform::host
