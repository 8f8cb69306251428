// The TCP channels the door opens itself: a connection out, and a caller
// taken from a listening socket (its own, or one handed over by systemd).

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host/lines/channel.h"

namespace platform::host {

namespace {

// A connection out that gets no answer is given up after this long.
constexpr int ConnectTimeoutMs = 10000;
// How often a wait before start-up looks at its stop condition.
constexpr int StopCheckMs = 100;

// An IPv6 address has colons of its own, so it goes in brackets: "::1" and 23 give "[::1]:23".
std::string Endpoint(const std::string& host, uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Builds the same text from a socket address. A family other than IPv4 or IPv6, such as a Unix
// socket's, comes out as "?:0".
std::string Endpoint(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address->sa_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  return Endpoint(text, port);
}

// Turns off Nagle's algorithm, so single characters go out without waiting for earlier data to be
// acknowledged.
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

class ConnectionChannel : public Channel {
 public:
  ConnectionChannel(int fd, const std::string& description) {
    description_ = description;
    Adopt(fd, fd, true);
  }
  ~ConnectionChannel() override { Finish(); }
  // Lets a poll notice that the peer has shut down its sending side, which POLLIN alone would not
  // tell from data.
  short HangupEvents() const override { return POLLRDHUP; }
};

// Connects without blocking past the time-out; the error of the attempt, or 0.
int ConnectWithin(int fd, const sockaddr* address, socklen_t size) {
  if (connect(fd, address, size) == 0) return 0;
  // The socket must be non-blocking: connect then answers EINPROGRESS and the time-out can be kept
  // by poll.
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do ready = poll(&p, 1, ConnectTimeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  // Writable means that the attempt is over, not that it succeeded; SO_ERROR holds the outcome, 0
  // for a connection.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Waits for one caller on a listening socket; -1 when the wait was stopped.
int AcceptOne(int listenFd, const StartWait& wait, std::string& failure) {
  wait.waiting();
  for (;;) {
    // Returns with failure untouched, which is how a stop differs from an error.
    if (wait.stop()) return -1;
    // wakeFd is here to end the poll early, so the next turn looks at the stop condition at once;
    // otherwise that happens after at most about StopCheckMs.
    pollfd fds[3] = {{listenFd, POLLIN, 0}, {wait.wakeFd, POLLIN, 0}, {wait.serviceFd(), POLLIN, 0}};
    int ready = poll(fds, 3, StopCheckMs);  // a descriptor of -1 is passed over
    if (ready < 0 && errno != EINTR) {
      failure = std::string("waiting for a caller: ") + std::strerror(errno);
      return -1;
    }
    if (ready > 0 && (fds[2].revents & POLLIN)) wait.service();
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer;
    socklen_t size = sizeof peer;
    // An accepted socket does not take over the listening socket's flags on Linux, so they are
    // given here.
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // The caller may be gone again before the accept; the wait then goes on for another.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
    failure = std::string("accepting a caller: ") + std::strerror(errno);
    return -1;
  }
}

std::string PeerOf(int fd) {
  sockaddr_storage peer;
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "a caller";
  return "caller " + Endpoint(reinterpret_cast<sockaddr*>(&peer));
}

}  // namespace

// Tries the addresses of the host in turn, each with its own time-out, and returns the first that
// connects. If none does, failure reports the error of the last attempt.
std::unique_ptr<Channel> ConnectTcp(const std::string& host, uint16_t port, std::string& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string where = Endpoint(host, port);
  std::string service = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    failure = "cannot connect to " + where + ": " + gai_strerror(gai);
    return nullptr;
  }
  int lastError = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int error = ConnectWithin(fd, a->ai_addr, a->ai_addrlen);
    if (error == 0) {
      freeaddrinfo(found);
      NoDelay(fd);
      return std::make_unique<ConnectionChannel>(fd, where);
    }
    lastError = error;
    close(fd);
  }
  freeaddrinfo(found);
  failure = "cannot connect to " + where + ": " + std::strerror(lastError);
  return nullptr;
}

std::unique_ptr<Channel> ListenForCaller(const std::string& host, uint16_t port, const StartWait& wait,
                                         std::string& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string where = Endpoint(host, port);
  std::string service = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    failure = "cannot listen on " + where + ": " + gai_strerror(gai);
    return nullptr;
  }
  int listenFd = -1, lastError = EADDRNOTAVAIL;
  // Ends at the first address that can be bound and listened on, so a name with several addresses
  // gets one listener.
  for (addrinfo* a = found; a != nullptr && listenFd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int on = 1;
    // Lets the port be bound again while connections from an earlier run linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // One caller: the door serves one node.
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      listenFd = fd;
    } else {
      // errno is saved before close can overwrite it.
      lastError = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listenFd < 0) {
    failure = "cannot listen on " + where + ": " + std::strerror(lastError);
    return nullptr;
  }
  // Asks for the address really bound: with port 0 the kernel picks one, and the message below is
  // where it shows.
  sockaddr_storage bound;
  socklen_t size = sizeof bound;
  if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
    where = Endpoint(reinterpret_cast<sockaddr*>(&bound));
  wait.say("waiting for a caller on " + where);
  int fd = AcceptOne(listenFd, wait, failure);
  close(listenFd);  // a second caller is refused, not queued
  if (fd < 0) return nullptr;
  NoDelay(fd);
  return std::make_unique<ConnectionChannel>(fd, PeerOf(fd));
}

// Takes one caller from a listening socket made elsewhere, after checking that the descriptor is
// open and listening. Unlike ListenForCaller it does not close listenFd on any path.
std::unique_ptr<Channel> AcceptOnInherited(int listenFd, const StartWait& wait, std::string& failure) {
  std::string name = "descriptor " + std::to_string(listenFd);
  int listening = 0;
  socklen_t size = sizeof listening;
  if (fcntl(listenFd, F_GETFD) < 0) {
    failure = name + " is not open";
    return nullptr;
  }
  if (getsockopt(listenFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
    failure = name + " is not a listening socket";
    return nullptr;
  }
  sockaddr_storage bound;
  // getsockopt used size for an int, so it is set again for the larger address.
  size = sizeof bound;
  std::string where = name;
  // Other families keep the plain name: a Unix socket on descriptor 3 shows as "descriptor 3".
  if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
      (bound.ss_family == AF_INET || bound.ss_family == AF_INET6))
    where = Endpoint(reinterpret_cast<sockaddr*>(&bound)) + " (" + name + ")";
  wait.say("waiting for a caller on " + where);
  // The listening socket stays as it was given: its manager keeps it.
  int fd = AcceptOne(listenFd, wait, failure);
  if (fd < 0) return nullptr;
  NoDelay(fd);  // refused harmlessly by a Unix socket
  return std::make_unique<ConnectionChannel>(fd, PeerOf(fd));
}

}  // namespace platform::host
