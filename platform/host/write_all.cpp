/*
 * Feeds a string to write() in as many pieces as the descriptor takes, sleeping in poll() after a
 * refusal.
 */
#include "platform/host/write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace platform::host {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // The result is not needed: ready or not after 100 ms, the loop tries write() again.
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace platform::host
