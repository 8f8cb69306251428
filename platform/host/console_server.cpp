/*
 * Serves a node's screen, keys and status over a Unix socket without blocking on a console: one
 * epoll descriptor gathers the listener and the clients. The owner waits on Source(), which leads
 * to Pump(); that accepts consoles, reads their frames and sends what is queued. Attached consoles
 * share published_, the screen they show once they have read their queue, so a change is encoded
 * one time for all. Their keys meet in keys_. A client that ends is first marked gone and removed
 * later by DropClosed(), as references to it may still be in use.
 */
#include "platform/host/console_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/console_socket.h"
#include "platform/host/monotonic.h"

namespace platform::host {

namespace {

// Keys waiting in keys_ for the door. Once it is full, further keys stay with their console, which
// is not read again until they have moved on.
constexpr size_t MaxHeldKeys = 16;
// A console this far behind is sent the whole screen once it reads again,
// instead of every change it missed.
constexpr size_t MaxQueuedBytes = 256 * 1024;

// Low byte first, as in a frame's length: 440 (0x01B8) becomes B8 01.
std::string TwoBytes(unsigned value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

}  // namespace

// One connection. epoll keeps a raw pointer to it, so each is allocated on its own and stays put
// while clients_ grows. It starts in Greeting; its first frame makes it Attached or Closing, or
// ends it.
struct ConsoleServer::Client {
  int fd = -1;
  uint64_t acceptedMs = 0;
  enum class Mode { Greeting, Attached, Closing } mode = Mode::Greeting;
  console::FrameReader reader;
  // Queued output, whole frames; the first may be partly sent already.
  std::deque<std::string> out;
  // outBytes counts only what is unsent. With frames of 100 and 50 bytes and 30 sent of the first,
  // it is 120; dropping the second leaves 70.
  size_t outBytes = 0, sentOfFirst = 0;
  bool behind = false;          // its queue was dropped: the whole screen is owed
  std::deque<KeyPair> held;     // keys read that the queue had no room for
  uint32_t watching = 0;        // the epoll events asked for
  bool registered = false;
  bool gone = false;
};

ConsoleServer::ConsoleServer(ImageSource image, StatusSource status)
    : image_(std::move(image)), status_(std::move(status)) {}

ConsoleServer::~ConsoleServer() { Close(); }

// Takes the lock, then the path, then listens; call it on a closed server. On failure message
// tells the reason and nothing stays open.
bool ConsoleServer::Open(int node, const std::string& runDirectory, std::string& message) {
  std::string error;
  if (!console::PrepareRunDirectory(runDirectory, error)) {
    message = "no console socket for node " + std::to_string(node) + ": " + error;
    return false;
  }
  std::string lockPath = console::LockPath(runDirectory, node);
  // Closed on exec: flock belongs to the open file, so a program started from here would otherwise
  // keep the node locked after the door ends.
  lock_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) {
    message = "no console socket for node " + std::to_string(node) + ": cannot open " + lockPath + ": " +
              std::strerror(errno);
    return false;
  }
  // Held for the door's life: whoever holds it owns the node's socket.
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_);
    lock_ = -1;
    message = "node " + std::to_string(node) +
              " is already served by another running door; this one has no console socket";
    return false;
  }
  std::string path = console::SocketPath(runDirectory, node);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path's closing zero must fit too.
  if (path.size() >= sizeof address.sun_path) {
    message = "no console socket for node " + std::to_string(node) + ": the path " + path + " is too long";
    Close();
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // No running door holds the node: a socket there is a dead door's.
  unlink(path.c_str());
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // bind creates the socket file with the modes umask leaves, 0777 less 0177 being 0600, so it is
  // not open to other users even before chmod. The mask counts for the whole process and is put
  // back at once.
  mode_t saved = umask(0177);
  bool bound = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  int bindError = errno;
  umask(saved);
  if (!bound || chmod(path.c_str(), 0600) != 0 || listen(listener_, 16) != 0) {
    message = "no console socket for node " + std::to_string(node) + ": cannot serve " + path + ": " +
              std::strerror(bound ? errno : bindError);
    // socketPath_ is not set yet, so Close() would leave the file behind.
    if (bound) unlink(path.c_str());
    Close();
    return false;
  }
  socketPath_ = path;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the listener
  if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0) {
    message = "no console socket for node " + std::to_string(node) + ": " + std::strerror(errno);
    Close();
    return false;
  }
  node_ = node;
  return true;
}

void ConsoleServer::Close() {
  for (auto& client : clients_)
    if (client->fd >= 0) close(client->fd);
  clients_.clear();
  attachedCount_ = 0;
  listenerResting_ = false;
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
    // Only while the lock is held is the path surely ours.
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
  }
  socketPath_.clear();
  if (epoll_ >= 0) close(epoll_);
  epoll_ = -1;
  // Last, since another door may take the path from here on. The lock file stays: were it removed,
  // a door could lock a new file of the same name while another still held the old one.
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

// Both callbacks keep this, so the server must outlive the source and stay where it is.
WakeSource ConsoleServer::Source() {
  WakeSource source;
  source.watch = [this](WaitKind) {
    WakeSource::Watch watch{epoll_, POLLIN};
    if (epoll_ < 0 || (clients_.empty() && !listenerResting_)) return watch;
    // A silent console makes no descriptor readable, so the greeting limit is enforced here too,
    // and the wait is cut to the next one due.
    uint64_t dueMs = Expire(MonotonicMs());
    if (dueMs != ~0ull) watch.dueUs = dueMs * 1000;
    return watch;
  };
  source.woken = [this](short) { Pump(); };
  return source;
}

// Does what is due by nowMs and returns the next time something will be, ~0 when nothing is
// pending.
uint64_t ConsoleServer::Expire(uint64_t nowMs) {
  uint64_t dueMs = ~0ull;
  if (listenerResting_) {
    if (nowMs >= listenerWakesMs_)
      WakeListener();
    else
      dueMs = listenerWakesMs_;
  }
  bool expired = false;
  for (auto& client : clients_) {
    if (client->gone || client->mode != Client::Mode::Greeting) continue;
    const uint64_t endMs = client->acceptedMs + GreetingLimitMs;
    if (nowMs >= endMs) {
      client->gone = true;
      expired = true;
    } else {
      dueMs = std::min(dueMs, endMs);
    }
  }
  if (expired) DropClosed();
  return dueMs;
}

void ConsoleServer::Pump() {
  if (epoll_ < 0) return;
  if (!clients_.empty() || listenerResting_) Expire(MonotonicMs());
  epoll_event events[16];
  for (;;) {
    int n = epoll_wait(epoll_, events, 16, 0);
    if (n <= 0) break;
    // A client found gone stays allocated until the batch is done: later
    // events of the batch may point at it.
    pumping_ = true;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr)
        Accept();
      else
        Serve(*static_cast<Client*>(events[i].data.ptr), events[i].events);
    }
    pumping_ = false;
    DropClosed();
    // A full batch may have left events behind; after a smaller one, whatever is still ready wakes
    // the next wait.
    if (n < 16) break;
  }
}

void ConsoleServer::Accept() {
  while (!listenerResting_) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // The listener stays readable while accept fails: woken for it at
      // every wait, the door would spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) RestListener(MonotonicMs());
      return;
    }
    uid_t peer = 0;
    if (!console::PeerUid(fd, peer) || !console::TrustedUid(peer)) {
      Refuse(fd, "");
      continue;
    }
    // Consoles still greeting, or marked gone earlier in this batch, count as well.
    if (clients_.size() >= MaxConsoles) {
      Refuse(fd, "node " + std::to_string(node_) + " already serves " + std::to_string(MaxConsoles) +
                     " consoles, as many as it takes");
      continue;
    }
    if (!DescriptorsToSpare(fd)) {
      Refuse(fd, "node " + std::to_string(node_) + " has no file descriptor to spare for a console");
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->acceptedMs = MonotonicMs();
    clients_.push_back(std::move(client));
    Watch(*clients_.back());
  }
}

void ConsoleServer::Refuse(int fd, const std::string& reason) {
  std::string refusal;
  console::AppendFrame(refusal, console::FrameRefused, reason);
  ssize_t ignored = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  close(fd);
}

bool ConsoleServer::DescriptorsToSpare(int fd) const {
  // Descriptors are handed out lowest first, so every one below fd is in use.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // If 16 were to be spared under a limit of 1024, descriptor 1007 would be kept and 1008 refused.
  return static_cast<rlim_t>(fd) + SpareDescriptors < limit.rlim_cur;
}

// The listener stays registered with no events asked for. WakeListener() asks again, after
// AcceptRetryMs or when a console's descriptor is freed; epoll is level-triggered, so connections
// that queued up meanwhile are reported then.
void ConsoleServer::RestListener(uint64_t nowMs) {
  epoll_event event{};
  event.events = 0;
  event.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
  listenerResting_ = true;
  listenerWakesMs_ = nowMs + AcceptRetryMs;
}

void ConsoleServer::WakeListener() {
  if (!listenerResting_) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
  listenerResting_ = false;
}

// Reads while its keys fit, writes while it has output queued.
void ConsoleServer::Watch(Client& client) {
  uint32_t wanted = 0;
  // Leaving input unread lets the kernel's buffer fill and the console wait, rather than keys pile
  // up here.
  if (client.held.empty() && client.mode != Client::Mode::Closing) wanted |= EPOLLIN;
  if (client.outBytes > 0 || client.behind) wanted |= EPOLLOUT;
  if (client.registered && wanted == client.watching) return;
  epoll_event event{};
  event.events = wanted;
  event.data.ptr = &client;
  epoll_ctl(epoll_, client.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, client.fd, &event);
  client.registered = true;
  client.watching = wanted;
}

void ConsoleServer::Serve(Client& client, uint32_t events) {
  if (client.gone) return;
  if (events & EPOLLIN) ReadFrom(client);
  if (!client.gone && (events & EPOLLOUT)) Flush(client);
  // Hang-ups are reported whatever was asked for. With input also pending the bytes are read
  // first, and recv's 0 ends the client later; without input, the event would come back at every
  // wait.
  if (!client.gone && (events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) client.gone = true;
  if (!client.gone) Watch(client);
}

void ConsoleServer::ReadFrom(Client& client) {
  uint8_t buffer[512];
  ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    client.gone = true;
    return;
  }
  for (ssize_t i = 0; i < n && !client.gone; ++i) {
    if (client.reader.Feed(buffer[i])) Handle(client, client.reader.Type(), client.reader.Payload());
    if (client.reader.Broken()) client.gone = true;
  }
}

void ConsoleServer::Handle(Client& client, uint8_t type, const std::string& payload) {
  using Mode = Client::Mode;
  if (client.mode == Mode::Greeting) {
    if (type == console::FrameAttach) {
      // Those watching already get what changed; the newcomer gets it all.
      Publish();
      std::string hello;
      console::AppendFrame(hello, console::FrameHello,
                           std::string{static_cast<char>(console::ProtocolVersion), static_cast<char>(node_)});
      // Nothing published yet: this fills published_, and the frame it makes is thrown away
      // because the whole screen goes out just below.
      if (published_.rows == 0) {
        std::string ignored;
        console::EncodeChanges(image_(), published_, ignored);
      }
      console::EncodeWhole(published_, hello);
      // Only now, after Publish(), so that no change frame goes out ahead of the hello.
      client.mode = Mode::Attached;
      ++attachedCount_;
      Queue(client, hello);
    } else if (type == console::FrameList) {
      std::string reply;
      console::AppendFrame(reply, console::FrameStatus, console::EncodeStatus(status_()));
      // Set before Queue(): Flush() ends a Closing client as soon as its reply is out, which may
      // be within that call.
      client.mode = Mode::Closing;
      Queue(client, reply);
    } else {
      client.gone = true;
    }
    return;
  }
  if (client.mode == Mode::Attached && type == console::FrameKeys) {
    for (size_t i = 0; i + 1 < payload.size(); i += 2) {
      KeyPair key{static_cast<uint8_t>(payload[i]), static_cast<uint8_t>(payload[i + 1])};
      // A key enters keys_ directly only when held is empty, so one console's keys keep their
      // order. A frame of 300 keys with keys_ empty puts 16 there and 256 in held; the last 28 are
      // dropped.
      if (keys_.size() < MaxHeldKeys && client.held.empty())
        keys_.push_back(key);
      else if (client.held.size() < 256)
        client.held.push_back(key);
    }
  }
}

void ConsoleServer::Queue(Client& client, const std::string& bytes) {
  // A console that is behind needs no changes queued: the whole screen it is owed will hold them.
  // Tones and beeps sent meanwhile are lost to it.
  if (client.behind || bytes.empty()) return;
  if (client.outBytes + bytes.size() > MaxQueuedBytes) {
    // What was not begun is dropped; a frame begun must be finished.
    while (client.out.size() > (client.sentOfFirst > 0 ? 1u : 0u)) {
      client.outBytes -= client.out.back().size();
      client.out.pop_back();
    }
    client.behind = true;
    Watch(client);  // the whole screen goes when it reads again
    return;
  }
  client.out.push_back(bytes);
  client.outBytes += bytes.size();
  Flush(client);
  if (!client.gone) Watch(client);
}

void ConsoleServer::Flush(Client& client) {
  for (;;) {
    // Waits until a frame begun earlier is finished, then encodes published_ as it is now, so the
    // changes missed are in it and later ones can follow as differences.
    if (client.out.empty() && client.behind && client.mode == Client::Mode::Attached) {
      client.behind = false;
      std::string whole;
      console::EncodeWhole(published_, whole);
      client.outBytes = whole.size();
      client.out.push_back(std::move(whole));
    }
    if (client.out.empty()) break;
    const std::string& first = client.out.front();
    ssize_t n = send(client.fd, first.data() + client.sentOfFirst, first.size() - client.sentOfFirst,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.sentOfFirst += static_cast<size_t>(n);
      client.outBytes -= static_cast<size_t>(n);
      if (client.sentOfFirst == first.size()) {
        client.out.pop_front();
        client.sentOfFirst = 0;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      client.gone = true;
      return;
    }
  }
  if (client.out.empty() && client.mode == Client::Mode::Closing) client.gone = true;
}

void ConsoleServer::Broadcast(const std::string& bytes) {
  if (bytes.empty()) return;
  for (auto& client : clients_)
    if (!client->gone && client->mode == Client::Mode::Attached) Queue(*client, bytes);
  DropClosed();
}

void ConsoleServer::Publish() {
  if (attachedCount_ == 0) return;
  std::string frames;
  console::EncodeChanges(image_(), published_, frames);
  Broadcast(frames);
}

void ConsoleServer::Tone(unsigned hertz) {
  if (attachedCount_ == 0) return;
  std::string frame;
  // Capped, or 70000 would wrap to 4464.
  console::AppendFrame(frame, console::FrameTone, TwoBytes(hertz > 0xFFFF ? 0xFFFF : hertz));
  Broadcast(frame);
}

void ConsoleServer::Beep() {
  if (attachedCount_ == 0) return;
  std::string frame;
  console::AppendFrame(frame, console::FrameBeep);
  Broadcast(frame);
}

bool ConsoleServer::PeekKey(KeyPair& key) const {
  if (keys_.empty()) return false;
  key = keys_.front();
  return true;
}

bool ConsoleServer::TakeKey(KeyPair& key) {
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  MoveHeldKeys();
  return true;
}

// Refills keys_ from the held keys, taking clients in the order they connected, and reads again
// from each one whose held keys are used up.
void ConsoleServer::MoveHeldKeys() {
  for (auto& client : clients_) {
    if (client->held.empty()) continue;
    while (!client->held.empty() && keys_.size() < MaxHeldKeys) {
      keys_.push_back(client->held.front());
      client->held.pop_front();
    }
    if (client->held.empty() && !client->gone) Watch(*client);
  }
}

void ConsoleServer::DropClosed() {
  // Pump() still has events that point at these clients; it calls again after the batch.
  if (pumping_) return;
  // Backwards, so that an erase shifts only entries already looked at.
  for (size_t i = clients_.size(); i-- > 0;)
    if (clients_[i]->gone) Drop(i);
}

void ConsoleServer::Drop(size_t index) {
  Client& client = *clients_[index];
  if (client.mode == Client::Mode::Attached) --attachedCount_;
  // Keys it typed before it went still count.
  while (!client.held.empty() && keys_.size() < MaxHeldKeys) {
    keys_.push_back(client.held.front());
    client.held.pop_front();
  }
  epoll_ctl(epoll_, EPOLL_CTL_DEL, client.fd, nullptr);
  close(client.fd);
  clients_.erase(clients_.begin() + static_cast<long>(index));
  WakeListener();  // a descriptor is free again
}

}  // namespace platform::host
