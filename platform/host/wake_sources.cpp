#include "platform/host/wake_sources.h"

#include <algorithm>

namespace platform::host {

bool WakeSources::Wait(WaitKind kind, uint64_t timeoutMs) {
  fds_.clear();
  owners_.clear();
  for (size_t i = 0; i < sources_.size(); ++i) {
    WakeSource::Watch w = sources_[i].watch(kind);
    if (w.fd < 0) continue;
    fds_.push_back({w.fd, w.events, 0});
    owners_.push_back(i);
  }
  int timeout = static_cast<int>(std::min<uint64_t>(timeoutMs, 60000));
  int ready = poll(fds_.data(), static_cast<nfds_t>(fds_.size()), timeout);
  if (ready <= 0) return false;
  for (size_t i = 0; i < fds_.size(); ++i)
    if (fds_[i].revents != 0) sources_[owners_[i]].woken(fds_[i].revents);
  return true;
}

}  // namespace platform::host
