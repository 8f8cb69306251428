// chimewell-web: every running node in the sysop's browser. It attaches to
// each node's console socket as chimewell-console does, and serves one page
// that lists the nodes, shows a node's screen live, sounds and announces a
// page, and sends the sysop's keys back.
//
//   chimewell-web [--listen [HOST:]PORT] [--run-dir DIR] [--token-file FILE] [--public-url URL]

#include <sys/inotify.h>
#include <unistd.h>

// Boost 1.74 uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/console_protocol.h"
#include "platform/host/console_socket.h"
#include "platform/host/key_decoder.h"
#include "platform/host/monotonic.h"
#include "platform/host/program_version.h"
#include "platform/host/signals.h"
#include "tools/web_assets.h"
#include "tools/web_gate.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using namespace platform::host;
using namespace platform::host::console;
using beast::error_code;

// Connections at once, HTTP and WebSocket together; more are closed at once.
constexpr size_t MaxConnections = 32;
// A tab this far behind (bytes queued for it) has stopped reading: dropped.
constexpr size_t MaxTabBacklog = 1 << 20;
// Nor may one write to it take longer.
constexpr auto MaxWriteTime = std::chrono::seconds(10);
// What a page may send in one message.
constexpr size_t MaxBrowserMessage = 1024;
// A request's head must come whole within this time and these bytes.
constexpr auto RequestTime = std::chrono::seconds(10);
constexpr uint32_t MaxRequestHead = 8192;
// The run directory is looked at again this often, besides its changes;
// after a change, a socket that did not answer yet (its door binds before it
// listens) is tried again sooner, a few times.
constexpr std::chrono::milliseconds RescanInterval{10000};
constexpr std::chrono::milliseconds RetryInterval{200};
constexpr int QuickRetries = 10;

const char* const Usage =
    "usage: chimewell-web [--listen [HOST:]PORT] [--run-dir DIR] [--token-file FILE] [--public-url URL]\n"
    "       chimewell-web --version\n"
    "  --listen      where to serve the page (default 127.0.0.1:8437)\n"
    "  --run-dir     the doors' run directory (default: as the door chooses it)\n"
    "  --token-file  the token from this file (mode 0600) instead of a new one\n"
    "  --public-url  the https:// address a TLS proxy in front of this shows the browser\n";

class Server;

// Keeps the count of connections while a connection lives.
struct Ticket {
  // The count is the server's connections_, held by reference, so the server must outlive every
  // ticket. The ticket moves from HttpSession to Tab on an upgrade, so one browser connection
  // counts once for its whole life.
  explicit Ticket(size_t& count) : count_(count) { ++count_; }
  ~Ticket() { --count_; }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

 private:
  size_t& count_;
};

// One node's console socket, attached.
class NodeLink : public std::enable_shared_from_this<NodeLink> {
 public:
  NodeLink(Server& server, int node, int fd);
  void Start();
  void SendKeys(const std::string& terminalBytes);
  void Close();
  int Node() const { return node_; }
  // All three must hold before a node is listed or its screen is sent: the hello was accepted, a
  // status is complete and a screen with rows has come. They may become true in different orders,
  // so Handle compares Ready() before and after a frame to catch the moment it changes.
  bool Ready() const { return greeted_ && haveStatus_ && screen_.rows > 0; }
  const StatusReport& Status() const { return status_; }
  const ScreenCopy& Screen() const { return screen_; }

 private:
  void Read();
  void Handle(uint8_t type, const std::string& payload);
  void Write();

  Server& server_;
  int node_;
  local::socket socket_;
  std::array<uint8_t, 16384> buffer_{};
  FrameReader reader_;
  // Kept up to date from the door's frames, so that a tab opening this node later can be sent the
  // whole screen at once.
  ScreenCopy screen_;
  StatusReport status_;
  StatusFrames statusFrames_;
  bool greeted_ = false, haveStatus_ = false, closed_ = false;
  // The front frame is the one being written. It leaves only when its write completes, so a
  // non-empty queue means a write is under way.
  std::deque<std::string> out_;
};

// One page's WebSocket.
class Tab : public std::enable_shared_from_this<Tab> {
 public:
  Tab(Server& server, beast::tcp_stream stream, std::unique_ptr<Ticket> ticket)
      : server_(server), ws_(std::move(stream)), ticket_(std::move(ticket)) {}
  void Run(http::request<http::empty_body> request);
  void Send(std::shared_ptr<const std::string> message, bool binary);
  void Drop();
  int Watching() const { return watching_; }

 private:
  void Read();
  void Write();

  Server& server_;
  websocket::stream<beast::tcp_stream> ws_;
  std::unique_ptr<Ticket> ticket_;
  beast::flat_buffer in_;
  // Each entry is a message and whether it goes as binary. The text is shared, so one broadcast is
  // held once however many tabs queue it.
  std::deque<std::pair<std::shared_ptr<const std::string>, bool>> queue_;
  // Total bytes in queue_, including the message being written; Send measures it against
  // MaxTabBacklog.
  size_t queued_ = 0;
  bool writing_ = false, dropped_ = false;
  std::chrono::steady_clock::time_point writeStarted_;
  // 0 until the page's first Open message. It may name a node that is not attached; NodeReady then
  // sends the screen when that node becomes ready.
  int watching_ = 0;
};

// Takes one HTTP connection through at most one request. Read parses it, Answer checks it and
// picks the response, and Reply sends that with keep-alive off; a WebSocket upgrade instead moves
// the stream and its ticket into a new Tab. Nothing stores the session: the shared pointer in its
// pending operation keeps it alive.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket socket, std::unique_ptr<Ticket> ticket)
      : server_(server), stream_(std::move(socket)), ticket_(std::move(ticket)) {}
  void Read();

 private:
  void Answer(http::request<http::empty_body> request);
  void Reply(http::response<http::string_body> response);

  Server& server_;
  beast::tcp_stream stream_;
  std::unique_ptr<Ticket> ticket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

// Joins the doors' console sockets to the browser tabs. Links report screens, sounds and status to
// it, and it passes them on to the tabs; keys go the other way. All handlers run on the one thread
// inside Run(), so the maps and counters need no lock. Listen and SetGate come before Run, which
// blocks until SIGINT or SIGTERM.
class Server {
 public:
  Server(std::string runDir, std::string token)
      : runDir_(std::move(runDir)), token_(std::move(token)), acceptor_(io_),
        rescan_(io_), acceptPause_(io_), inotify_(io_), signals_(io_, SIGINT, SIGTERM) {}

  // Only the first address the name resolves to is bound. Each later step runs only if the one
  // before left ec clear, so the message carries the first failure.
  bool Listen(const web::ListenAddress& address, uint16_t& port, std::string& error) {
    error_code ec;
    std::string host = address.host;
    // The resolver wants an IPv6 address without its URL brackets: "[::1]" has 5 characters, and
    // substr(1, 3) leaves "::1".
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(io_);
    auto found = resolver.resolve(host, std::to_string(address.port), tcp::resolver::passive, ec);
    if (ec || found.empty()) {
      error = "cannot listen on " + address.host + ": " + (ec ? ec.message() : "no such address");
      return false;
    }
    tcp::endpoint endpoint = found.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a restarted server bind its port again while old connections still linger in TIME_WAIT.
    // It has to be set before bind.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(16, ec);
    if (ec) {
      error = "cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " + ec.message();
      return false;
    }
    // Asked of the socket, because port 0 lets the system choose one.
    port = acceptor_.local_endpoint().port();
    return true;
  }

  void Run() {
    signals_.async_wait([this](const error_code&, int) { io_.stop(); });
    Accept();
    WatchRunDirectory();
    Rescan();
    io_.run();
  }

  // --- what the parts tell the server
  void SetGate(const web::RequestGate& gate) { gate_ = gate; }
  const web::RequestGate& Gate() const { return gate_; }
  bool TokenGood(const std::string& token) const { return web::SameToken(token, token_); }
  asio::io_context& Io() { return io_; }
  size_t& Connections() { return connections_; }

  void TabOpened(const std::shared_ptr<Tab>& tab) {
    // Inserted before the sends: a send that drops the tab erases it from the set, and inserting
    // afterwards would put a dropped tab back.
    tabs_.insert(tab);
    tab->Send(std::make_shared<const std::string>(web::GlyphTableJson()), false);
    tab->Send(std::make_shared<const std::string>(NodeList()), false);
  }
  void TabClosed(const std::shared_ptr<Tab>& tab) { tabs_.erase(tab); }

  // Sends the whole screen, so the incremental frames that follow have a base to apply to. For a
  // node that is not ready nothing is sent now; NodeReady calls this again for the tabs watching
  // it.
  void TabWatches(const std::shared_ptr<Tab>& tab, int node) {
    auto link = links_.find(node);
    if (link == links_.end() || !link->second->Ready()) return;
    std::string frame;
    EncodeWhole(link->second->Screen(), frame);
    tab->Send(std::make_shared<const std::string>(BrowserFrame(node, frame)), true);
  }

  void TabKey(int node, const std::string& bytes) {
    auto link = links_.find(node);
    if (link != links_.end()) link->second->SendKeys(bytes);
  }

  // A node's frame for the page: its type, the node, its payload.
  static std::string BrowserFrame(int node, const std::string& encoded) {
    std::string message;
    message += encoded[0];
    message += static_cast<char>(node);
    // Skips the three bytes ahead of the payload, of which only the type is kept. A 10-byte
    // encoded frame becomes 2 + 7 = 9 bytes for the page. The input must have at least 3 bytes, or
    // append throws.
    message.append(encoded, 3, std::string::npos);
    return message;
  }

  void NodeScreen(int node, uint8_t type, const std::string& payload) {
    auto message = std::make_shared<const std::string>(
        std::string{static_cast<char>(type), static_cast<char>(node)} + payload);
    for (const auto& tab : Tabs())
      if (tab->Watching() == node) tab->Send(message, true);
  }
  // Tones and the bell go to every tab: a page sounds wherever the sysop looks.
  void NodeSound(int node, uint8_t type, const std::string& payload) {
    auto message = std::make_shared<const std::string>(
        std::string{static_cast<char>(type), static_cast<char>(node)} + payload);
    for (const auto& tab : Tabs()) tab->Send(message, true);
  }
  // A status that leaves the list's text unchanged sends nothing. A newly opened tab does not
  // depend on this, since TabOpened sends it the current list directly.
  void NodesChanged() {
    auto list = std::make_shared<const std::string>(NodeList());
    if (*list == lastList_) return;
    lastList_ = *list;
    for (const auto& tab : Tabs()) tab->Send(list, false);
  }
  // The list goes out first, then the whole screen to tabs already watching this number, for
  // instance when a door went away and came back while its page stayed open.
  void NodeReady(int node) {
    NodesChanged();
    for (const auto& tab : Tabs())
      if (tab->Watching() == node) TabWatches(tab, node);
  }
  void NodeGone(int node) {
    // This drops the server's reference. The link itself lives on until its last pending handler,
    // which holds its own shared pointer, has run.
    links_.erase(node);
    NodesChanged();
  }

 private:
  // A copy: a send may drop a tab, which leaves the set.
  std::vector<std::shared_ptr<Tab>> Tabs() const { return {tabs_.begin(), tabs_.end()}; }

  std::string NodeList() const {
    std::vector<StatusReport> nodes;
    // The map is ordered by node number, and so is the list. That keeps the text comparison in
    // NodesChanged meaningful.
    for (const auto& [node, link] : links_)
      if (link->Ready()) nodes.push_back(link->Status());
    return web::NodeListJson(nodes);
  }

  // One accept is outstanding at a time; the handler starts the next. The pause branch returns
  // early because its timer does that instead, and falling through as well would leave two accepts
  // running.
  void Accept() {
    acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // Out of descriptors: wait a moment rather than spin on the error.
        acceptPause_.expires_after(std::chrono::milliseconds(200));
        acceptPause_.async_wait([this](const error_code&) { Accept(); });
        return;
      }
      if (!ec) {
        // The check comes before the ticket is made, so at most MaxConnections tickets exist. A
        // refused socket is closed without an HTTP answer.
        if (connections_ >= MaxConnections) {
          error_code ignored;
          socket.close(ignored);
        } else {
          // Echo goes out at once, not held for the browser's acknowledgement.
          error_code ignored;
          socket.set_option(tcp::no_delay(true), ignored);
          auto ticket = std::make_unique<Ticket>(connections_);
          std::make_shared<HttpSession>(*this, std::move(socket), std::move(ticket))->Read();
        }
      }
      Accept();
    });
  }

  // Called at every rescan and does nothing while a watch is open, so a directory that appears
  // late, or a watch that failed, is picked up by the next timer.
  void WatchRunDirectory() {
    if (inotify_.is_open()) return;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    if (inotify_add_watch(fd, runDir_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_ATTRIB) < 0) {
      close(fd);  // not there yet: looked for again at the next rescan
      return;
    }
    inotify_.assign(fd);
    ReadChanges();
  }

  // The events are not parsed: any change leads to a full look at the directory, which also covers
  // events that arrive several to a read.
  void ReadChanges() {
    inotify_.async_read_some(asio::buffer(changes_), [this](const error_code& ec, size_t) {
      if (ec) {
        error_code ignored;
        // Closing makes is_open() false, which lets the next rescan set up a new watch.
        inotify_.close(ignored);
        return;
      }
      quickRetries_ = QuickRetries;
      Rescan();
      ReadChanges();
    });
  }

  void Rescan() {
    WatchRunDirectory();
    const bool unanswered = !Connect();
    // A change sets the counter to 10. If a socket keeps refusing, ten scans count it down to 0,
    // with nine waits of 200 ms between them, about 1.8 s; after that the wait is 10 s again. A
    // scan where every socket answers ends the quick retries at once.
    if (quickRetries_ > 0 && unanswered)
      --quickRetries_;
    else
      quickRetries_ = 0;
    // Setting a new expiry cancels a wait still pending, whose handler then gets an error and does
    // nothing. So a rescan caused by a directory change replaces the timer's chain instead of
    // adding a second one.
    rescan_.expires_after(quickRetries_ > 0 ? RetryInterval : RescanInterval);
    rescan_.async_wait([this](const error_code& ec) {
      if (!ec) Rescan();
    });
  }

  // Attaches to every node with a socket that is not attached yet; false
  // when one did not answer (not serving yet, a dead door's, or not a door
  // of ours).
  bool Connect() {
    bool all = true;
    for (int node : SocketNodes(runDir_)) {
      if (links_.count(node)) continue;
      std::string error;
      int fd = ConnectToNode(runDir_, node, error);
      if (fd < 0) {
        // Noted, but the loop goes on: one dead socket must not keep the other nodes from being
        // attached.
        all = false;
        continue;
      }
      auto link = std::make_shared<NodeLink>(*this, node, fd);
      links_[node] = link;
      link->Start();
    }
    return all;
  }

  std::string runDir_, token_;
  web::RequestGate gate_;
  // Declared before the acceptor, timers, descriptor and signal set, which are constructed from
  // it; members are initialised in declaration order.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer rescan_, acceptPause_;
  asio::posix::stream_descriptor inotify_;
  asio::signal_set signals_;
  // Only a landing place for inotify events. It must hold at least one whole event, 16 bytes plus
  // a name of up to 256 with its terminator, or the read fails.
  std::array<char, 4096> changes_{};
  size_t connections_ = 0;
  int quickRetries_ = 0;
  std::map<int, std::shared_ptr<NodeLink>> links_;
  std::set<std::shared_ptr<Tab>> tabs_;
  std::string lastList_;
};

// --- NodeLink

NodeLink::NodeLink(Server& server, int node, int fd) : server_(server), node_(node), socket_(server.Io()) {
  // The socket takes over the descriptor from ConnectToNode and closes it from here on.
  socket_.assign(local(), fd);
}

// Separate from the constructor because Write and Read call shared_from_this, which needs a shared
// pointer to own the link already.
void NodeLink::Start() {
  std::string attach;
  AppendFrame(attach, FrameAttach);
  out_.push_back(attach);
  Write();
  Read();
}

void NodeLink::Read() {
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer_), [self](const error_code& ec, size_t n) {
    // After Close, the cancelled operations still call their handlers; this stops them from
    // touching a link the server has let go.
    if (self->closed_) return;
    if (ec) {
      self->Close();
      return;
    }
    // One read may hold several frames or part of one, so bytes are fed singly and the reader
    // keeps its state between reads. closed_ is tested for each byte because Handle may close the
    // link halfway through the buffer.
    for (size_t i = 0; i < n && !self->closed_; ++i) {
      if (self->reader_.Feed(self->buffer_[i])) self->Handle(self->reader_.Type(), self->reader_.Payload());
      if (self->reader_.Broken()) self->Close();
    }
    if (!self->closed_) self->Read();
  });
}

void NodeLink::Handle(uint8_t type, const std::string& payload) {
  switch (type) {
    case FrameHello:
      // An empty hello or another protocol version ends the link. The other frames could not be
      // relied on to mean the same.
      if (payload.empty() || static_cast<uint8_t>(payload[0]) != ProtocolVersion) {
        Close();
        return;
      }
      greeted_ = true;
      return;
    case FrameScreen:
    case FrameCells:
    case FrameCursor: {
      // Only what fits the screen goes on to the page.
      const bool wasReady = Ready();
      // The hello is tested first, so no screen frame is applied before the version has been
      // accepted.
      if (!greeted_ || !ApplyScreenFrame(type, payload, screen_)) {
        Close();
        return;
      }
      // When this frame makes the node ready, it is already part of screen_, and NodeReady sends
      // the whole copy. Later frames are passed on as they came.
      if (!wasReady && Ready())
        server_.NodeReady(node_);
      else if (Ready())
        server_.NodeScreen(node_, type, payload);
      return;
    }
    case FrameTone:
      // A tone of any other length is ignored without closing the link, unlike a bad screen frame.
      if (payload.size() == 2) server_.NodeSound(node_, type, payload);
      return;
    case FrameBeep: server_.NodeSound(node_, type, {}); return;
    case FrameReason:
    case FrameStatus: {
      const bool wasReady = Ready();
      if (statusFrames_.Apply(type, payload, status_)) {
        haveStatus_ = true;
        // The node is the socket's: a door saying otherwise is not believed.
        status_.node = static_cast<uint8_t>(node_);
        // Before the node is ready, NodesChanged finds the same list as before and sends nothing.
        if (!wasReady && Ready())
          server_.NodeReady(node_);
        else
          server_.NodesChanged();
      }
      return;
    }
    case FrameRefused: Close(); return;
    default: return;  // a later door's news
  }
}

void NodeLink::SendKeys(const std::string& terminalBytes) {
  if (closed_ || !Ready()) return;
  // The page sends what a terminal sends for the key; the door's own
  // decoder makes the PC's key of it, sysop keys and all.
  KeyDecoder decoder;
  // The decoder is new for each message, so all bytes of a key must arrive in the same one. They
  // share one time, as no pause between them is known, and Flush ends the input.
  uint64_t now = MonotonicMs();
  for (unsigned char byte : terminalBytes) decoder.Feed(byte, now);
  decoder.Flush();
  std::vector<platform::KeyPair> keys;
  platform::KeyPair key;
  while (decoder.TakeKey(key)) keys.push_back(key);
  if (keys.empty()) return;
  std::string frame;
  AppendFrame(frame, FrameKeys, EncodeKeys(keys));
  // Keys the door has not read pile up in its socket, not here.
  if (out_.size() > 64) return;
  out_.push_back(frame);
  // A size of 1 means the queue was empty and no write was running. Otherwise the running write's
  // handler takes this frame in its turn; a second write at once could mix their bytes.
  if (out_.size() == 1) Write();
}

void NodeLink::Write() {
  if (closed_ || out_.empty()) return;
  auto self = shared_from_this();
  // The buffer points into the front string, which must stay put until completion. Appending to a
  // deque does not move its elements, so SendKeys may add frames meanwhile.
  asio::async_write(socket_, asio::buffer(out_.front()), [self](const error_code& ec, size_t) {
    if (self->closed_) return;
    if (ec) {
      self->Close();
      return;
    }
    self->out_.pop_front();
    self->Write();
  });
}

void NodeLink::Close() {
  if (closed_) return;
  // Set before anything else so that the rest happens once. A late handler that got through again
  // would call NodeGone and could erase a new link already attached under the same number.
  closed_ = true;
  error_code ignored;
  socket_.close(ignored);
  server_.NodeGone(node_);
}

// --- Tab

void Tab::Run(http::request<http::empty_body> request) {
  // Switches off the 10-second deadline HttpSession::Read set on this stream; it would otherwise
  // cut the WebSocket off. The WebSocket layer's own timeouts take over, with pings to keep a
  // quiet but living page connected.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeout.idle_timeout = std::chrono::seconds(60);
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  // A longer message makes the read fail, and Tab::Read then drops the tab.
  ws_.read_message_max(MaxBrowserMessage);
  ws_.auto_fragment(false);
  auto self = shared_from_this();
  ws_.async_accept(request, [self](const error_code& ec) {
    // The tab is not yet in the server's set, so returning releases the last reference, which
    // closes the connection and gives its ticket back.
    if (ec) return;
    self->server_.TabOpened(self);
    self->Read();
  });
}

void Tab::Read() {
  auto self = shared_from_this();
  ws_.async_read(in_, [self](const error_code& ec, size_t) {
    if (self->dropped_) return;
    if (ec) {
      self->Drop();
      return;
    }
    std::string text = beast::buffers_to_string(self->in_.data());
    // The next read appends to this buffer, so text left here would be parsed again in front of
    // the new message.
    self->in_.consume(self->in_.size());
    web::BrowserMessage message;
    // Binary or unparsable messages are skipped, and reading goes on.
    if (self->ws_.got_text() && web::ParseBrowserMessage(text, message)) {
      if (message.kind == web::BrowserMessage::Kind::Open) {
        // Stored before the server is asked, so a node that is not ready yet still finds this tab
        // watching when it becomes so.
        self->watching_ = message.node;
        self->server_.TabWatches(self, message.node);
      } else {
        self->server_.TabKey(message.node, message.bytes);
      }
    }
    self->Read();
  });
}

// Queues a message and starts writing if nothing is in flight. With 1,048,000 bytes queued, a
// message of 1,000 would make 1,049,000, over the limit of 1,048,576, and the tab is dropped. The
// age of a running write is looked at only here, when another message comes. Callers looping over
// tabs need a copy of the set, since this may drop one.
void Tab::Send(std::shared_ptr<const std::string> message, bool binary) {
  if (dropped_) return;
  // A tab that stopped reading is let go, never waited for.
  if (queued_ + message->size() > MaxTabBacklog ||
      (writing_ && std::chrono::steady_clock::now() - writeStarted_ > MaxWriteTime)) {
    Drop();
    return;
  }
  queued_ += message->size();
  queue_.emplace_back(std::move(message), binary);
  if (!writing_) Write();
}

// Runs one write at a time, as a Beast stream allows only one outstanding, and each completion
// calls it again. It clears writing_ when the queue is empty, so that the next Send starts it
// anew.
void Tab::Write() {
  if (dropped_ || queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  writeStarted_ = std::chrono::steady_clock::now();
  // The text or binary mode belongs to the stream, not the message, so it is set again before each
  // write.
  ws_.binary(queue_.front().second);
  auto self = shared_from_this();
  ws_.async_write(asio::buffer(*queue_.front().first), [self](const error_code& ec, size_t) {
    if (self->dropped_) return;
    if (ec) {
      self->Drop();
      return;
    }
    // Subtracted while the message is still at the front; after the pop its size would be gone.
    self->queued_ -= self->queue_.front().first->size();
    self->queue_.pop_front();
    self->Write();
  });
}

// Closes the socket without a WebSocket closing handshake, which a page that stopped reading might
// never answer. Leaving the server's set releases its reference, and pending handlers hold the tab
// until they have run.
void Tab::Drop() {
  if (dropped_) return;
  dropped_ = true;
  queue_.clear();
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  server_.TabClosed(shared_from_this());
}

// --- HttpSession

void HttpSession::Read() {
  // A parser serves a single message, so a new one is made in place.
  parser_.emplace();
  parser_->header_limit(MaxRequestHead);
  parser_->body_limit(0);
  // The deadline runs from here and is not renewed, so it covers sending the answer as well as
  // reading the request.
  stream_.expires_after(RequestTime);
  auto self = shared_from_this();
  http::async_read(stream_, buffer_, *parser_, [self](const error_code& ec, size_t) {
    if (ec) {
      error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    self->Answer(self->parser_->release());
  });
}

http::response<http::string_body> Plain(http::status status, unsigned version, const std::string& text) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = text;
  response.prepare_payload();
  return response;
}

// The checks run in a fixed order: host, token, then path and method. Even a "Not found" therefore
// needs the token, and only a caller holding it learns which paths exist.
void HttpSession::Answer(http::request<http::empty_body> request) {
  const unsigned version = request.version();
  // A name that is not this server's may be a site rebinding its own name
  // to this address: nothing is served to it.
  if (!server_.Gate().HostAllowed(std::string(request[http::field::host]))) {
    Reply(Plain(http::status::forbidden, version, "Forbidden: not a name of this server\n"));
    return;
  }
  const std::string target(request.target());
  const std::string path = web::TargetPath(target);
  const std::string token = web::RequestToken(target, std::string(request[http::field::cookie]));
  if (!server_.TokenGood(token)) {
    Reply(Plain(http::status::forbidden, version, "Forbidden: open the address chimewell-web printed\n"));
    return;
  }
  if (path == "/ws") {
    if (!websocket::is_upgrade(request)) {
      Reply(Plain(http::status::bad_request, version, "A WebSocket is expected here\n"));
      return;
    }
    // Browsers let a page of any site open a WebSocket to any address, so the same-origin rule
    // does not help here; the Origin header is compared instead.
    if (!server_.Gate().OriginAllowed(std::string(request[http::field::origin]),
                                      std::string(request[http::field::host]))) {
      Reply(Plain(http::status::forbidden, version, "Forbidden: another site's page\n"));
      return;
    }
    // Stream and ticket are moved out, so the session must not use either after this.
    std::make_shared<Tab>(server_, std::move(stream_), std::move(ticket_))->Run(std::move(request));
    return;
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    Reply(Plain(http::status::method_not_allowed, version, "Only GET\n"));
    return;
  }
  const web::Asset* asset = web::FindAsset(path);
  if (asset == nullptr) {
    Reply(Plain(http::status::not_found, version, "Not found\n"));
    return;
  }
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, asset->type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The address holds the token: it is never passed on.
  response.set("Referrer-Policy", "no-referrer");
  // Everything is denied by default, then scripts, styles, images and connections are allowed from
  // this server alone. Inline scripts and styles do not run, so the page must load them as assets.
  response.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  // Lets the page's own requests, /ws among them, carry the token without having it in their
  // address. HttpOnly hides it from scripts, and SameSite=Strict keeps it off requests that other
  // sites start.
  response.set(http::field::set_cookie, std::string(web::TokenCookie) + "=" + token +
                                            "; Path=/; HttpOnly; SameSite=Strict");
  if (request.method() != http::verb::head) response.body() = std::string(asset->data, asset->size);
  response.prepare_payload();
  Reply(std::move(response));
}

void HttpSession::Reply(http::response<http::string_body> response) {
  // async_write does not copy the message, so the handler holds it until the write is done.
  auto message = std::make_shared<http::response<http::string_body>>(std::move(response));
  message->keep_alive(false);
  auto self = shared_from_this();
  http::async_write(stream_, *message, [self, message](const error_code&, size_t) {
    error_code ignored;
    // Tells the browser the answer is complete; the socket closes when the session goes with this
    // handler.
    self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  });
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreBrokenPipe();
  int exitCode = 0;
  if (argc == 2 && AnswerHelpOrVersion(argc, argv, "chimewell-web", Usage, exitCode)) return exitCode;
  web::ListenAddress address;
  std::string runDir = RunDirectory(), tokenFile, publicUrl, error;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    // Past this point each option takes a value. Bad usage exits with 2, and failures of the
    // surroundings, such as the directory or the token, with 1.
    if (i + 1 >= argc) {
      std::fputs(Usage, stderr);
      return 2;
    }
    std::string value = argv[++i];
    if (option == "--listen") {
      if (!web::ParseListen(value, address, error)) {
        std::fprintf(stderr, "chimewell-web: %s\n", error.c_str());
        return 2;
      }
    } else if (option == "--run-dir") {
      runDir = value;
    } else if (option == "--token-file") {
      tokenFile = value;
    } else if (option == "--public-url") {
      publicUrl = value;
    } else {
      std::fputs(Usage, stderr);
      return 2;
    }
  }
  // Only an explicit --listen reaches beyond loopback: the default is 127.0.0.1.
  // A directory there must be a watchable user's; one not there yet is
  // waited for (no door has started).
  if (access(runDir.c_str(), F_OK) == 0 && !CheckWatchableRunDirectory(runDir, error)) {
    std::fprintf(stderr, "chimewell-web: %s: only its own user's nodes are shown (all to root)\n", error.c_str());
    return 1;
  }
  std::string token;
  if (!tokenFile.empty()) {
    if (!web::ReadTokenFile(tokenFile, token, error)) {
      std::fprintf(stderr, "chimewell-web: %s\n", error.c_str());
      return 1;
    }
  } else if (!web::NewToken(token)) {
    std::fprintf(stderr, "chimewell-web: cannot read the system's random source for a token\n");
    return 1;
  }
  Server server(runDir, token);
  uint16_t port = 0;
  if (!server.Listen(address, port, error)) {
    std::fprintf(stderr, "chimewell-web: %s\n", error.c_str());
    return 1;
  }
  // Host and Origin are checked against the port actually had (a --listen
  // of port 0 takes any).
  web::RequestGate gate;
  if (!gate.Configure(address.host, port, publicUrl, error)) {
    std::fprintf(stderr, "chimewell-web: %s\n", error.c_str());
    return 2;
  }
  // The port is already listening, but connections are accepted only in Run, so no request meets
  // an unset gate.
  server.SetGate(gate);
  std::string shownHost = address.host;
  if (shownHost == "0.0.0.0" || shownHost == "[::]") {
    // A wildcard address cannot be opened in a browser, so the machine's name is shown. One byte
    // is held back because gethostname may leave a cut-off name without its terminator.
    char name[256] = {};
    shownHost = gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
  }
  if (!web::IsLoopbackHost(address.host)) {
    std::fprintf(stderr,
                 "chimewell-web: listening on %s:%u, beyond this machine. The traffic is plain HTTP: the token and "
                 "every key cross the network readable. Put a TLS proxy in front (for example nginx with "
                 "\"proxy_pass http://127.0.0.1:%u;\" and the WebSocket upgrade headers, chimewell-web --listen "
                 "127.0.0.1:%u --public-url https://NAME) or reach it through an SSH tunnel "
                 "to a chimewell-web on loopback (ssh -L %u:127.0.0.1:%u HOST).\n",
                 address.host.c_str(), port, port, port, port, port);
  }
  std::fprintf(stderr, "chimewell-web: the nodes of %s\n", runDir.c_str());
  // The address alone goes to standard output and all notes to standard error, so a script can
  // read it. The flush is needed because piped output is buffered and Run does not return until a
  // signal.
  std::printf("http://%s:%u/?token=%s\n", shownHost.c_str(), port, token.c_str());
  std::fflush(stdout);
  server.Run();
  return 0;
}
