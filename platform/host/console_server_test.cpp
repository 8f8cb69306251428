#include "platform/host/console_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/console_socket.h"
#include "platform/host/monotonic.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;
using namespace console;

struct Frame {
  uint8_t type;
  std::string payload;
};

class ConsoleServerTest : public ::testing::Test {
 protected:
  fs::path dir;
  std::vector<uint8_t> cells = std::vector<uint8_t>(80 * 25 * 2, 0);
  ScreenImage image;
  StatusReport status{4, true, false, false, true, 600, "Jane"};
  std::map<int, FrameReader> readers;  // a console's stream, frame by frame
  ConsoleServer server{[this] { return image; }, [this] { return status; }};

  void SetUp() override {
    char pattern[] = "/tmp/chimewell-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = fs::path(pattern) / "run";
    image.cells = cells.data();
    image.rows = 25;
  }
  void TearDown() override {
    server.Close();
    fs::remove_all(dir.parent_path());
  }

  void Open(int node = 4) {
    std::string message;
    ASSERT_TRUE(server.Open(node, dir.string(), message)) << message;
  }

  int Connect(int node = 4) {
    std::string error;
    int fd = ConnectToNode(dir.string(), node, error);
    EXPECT_GE(fd, 0) << error;
    return fd;
  }

  static void Send(int fd, uint8_t type, const std::string& payload = {}) {
    std::string bytes;
    AppendFrame(bytes, type, payload);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Lets the server work, then reads the frames it sent; `closed` tells
  // whether it hung up.
  std::vector<Frame> Receive(int fd, bool* closed = nullptr) {
    std::vector<Frame> frames;
    FrameReader& reader = readers[fd];
    bool hungUp = false;
    for (int round = 0; round < 20; ++round) {
      server.Pump();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, round == 0 ? 50 : 10) <= 0) {
        if (!frames.empty()) break;
        continue;
      }
      char buffer[16384];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        hungUp = true;
        break;
      }
      for (ssize_t i = 0; i < n; ++i)
        if (reader.Feed(static_cast<uint8_t>(buffer[i]))) frames.push_back({reader.Type(), reader.Payload()});
    }
    if (closed) *closed = hungUp;
    return frames;
  }

  int Attach(ScreenCopy& copy) {
    int fd = Connect();
    Send(fd, FrameAttach);
    std::vector<Frame> frames = Receive(fd);
    EXPECT_GE(frames.size(), 2u);
    if (frames.size() >= 2) {
      EXPECT_EQ(frames[0].type, FrameHello);
      EXPECT_EQ(frames[0].payload, std::string("\x01\x04", 2));
      EXPECT_TRUE(ApplyScreenFrame(frames[1].type, frames[1].payload, copy));
    }
    return fd;
  }
};

TEST_F(ConsoleServerTest, TheRunDirectoryAndSocketAreTheUsersAlone) {
  Open();
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(SocketPath(dir.string(), 4).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.Close();
  EXPECT_FALSE(fs::exists(SocketPath(dir.string(), 4)));
}

TEST_F(ConsoleServerTest, ARunDirectoryThatIsNotOursIsRefused) {
  std::string error;
  fs::create_directories(dir.parent_path());
  // Too open: tightened when it is ours.
  fs::create_directory(dir);
  chmod(dir.c_str(), 0777);
  EXPECT_TRUE(PrepareRunDirectory(dir.string(), error)) << error;
  struct stat st;
  stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place, or a file.
  fs::path link = dir.parent_path() / "link";
  fs::create_directory_symlink(dir, link);
  EXPECT_FALSE(PrepareRunDirectory(link.string(), error));
  fs::path file = dir.parent_path() / "file";
  { std::ofstream(file.string()) << "x"; }
  EXPECT_FALSE(PrepareRunDirectory(file.string(), error));
  if (geteuid() == 0) {
    fs::path other = dir.parent_path() / "other";
    fs::create_directory(other);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PrepareRunDirectory(other.string(), error));
    EXPECT_NE(error.find("another user"), std::string::npos);
  }
}

TEST_F(ConsoleServerTest, AStaleSocketIsReplacedALiveOneNeverStolen) {
  // A dead door's socket: a file nobody listens on.
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(dir.string(), 4);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  Open();
  int fd = Connect();
  ASSERT_GE(fd, 0);
  close(fd);

  // A second door on the node, in another process as it would be.
  pid_t child = fork();
  if (child == 0) {
    ConsoleServer second([this] { return image; }, [this] { return status; });
    std::string message;
    bool opened = second.Open(4, dir.string(), message);
    _exit(!opened && message.find("already served") != std::string::npos ? 0 : 1);
  }
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  // The first still serves.
  ScreenCopy copy;
  fd = Attach(copy);
  close(fd);
}

TEST_F(ConsoleServerTest, AttachedConsolesSeeTheScreenAndTheirKeysAreQueued) {
  Open();
  cells[0] = 'C';
  cells[1] = 0x1E;
  image.cursorRow = 3;
  ScreenCopy first, second;
  int a = Attach(first);
  int b = Attach(second);
  EXPECT_TRUE(server.Attached());
  EXPECT_EQ(first.cells, cells);
  EXPECT_EQ(first.cursorRow, 3);

  // A change reaches both.
  cells[2 * 81] = 'x';
  server.Publish();
  for (auto [fd, copy] : {std::pair{a, &first}, std::pair{b, &second}}) {
    for (const Frame& f : Receive(fd)) EXPECT_TRUE(ApplyScreenFrame(f.type, f.payload, *copy));
    EXPECT_EQ(copy->cells, cells);
  }
  // Tones and the bell.
  server.Tone(250);
  server.Beep();
  std::vector<Frame> frames = Receive(a);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, FrameTone);
  EXPECT_EQ(frames[0].payload, std::string("\xFA\x00", 2));
  EXPECT_EQ(frames[1].type, FrameBeep);

  // Keys from both, in the order they came.
  Send(a, FrameKeys, EncodeKeys({{'y', 0x15}, {0, 59}}));
  Receive(a);
  Send(b, FrameKeys, EncodeKeys({{'z', 0x2C}}));
  Receive(b);
  KeyPair key;
  ASSERT_TRUE(server.PeekKey(key));
  EXPECT_EQ(key.character, 'y');
  std::string taken;
  while (server.TakeKey(key)) taken += std::to_string(key.character) + "/" + std::to_string(key.scanCode) + " ";
  EXPECT_EQ(taken, "121/21 0/59 122/44 ");

  // One leaves; the other stays attached.
  close(a);
  Receive(b);
  EXPECT_TRUE(server.Attached());
  close(b);
  server.Pump();
  server.Pump();
  EXPECT_FALSE(server.Attached());
}

TEST_F(ConsoleServerTest, KeysBeyondTheBufferWaitTheirTurn) {
  Open();
  ScreenCopy copy;
  int fd = Attach(copy);
  std::vector<KeyPair> many;
  for (int i = 0; i < 40; ++i) many.push_back({static_cast<uint8_t>('a' + i % 26), 0});
  Send(fd, FrameKeys, EncodeKeys(many));
  Receive(fd);
  int taken = 0;
  KeyPair key;
  while (server.TakeKey(key)) {
    EXPECT_EQ(key.character, 'a' + taken % 26);
    ++taken;
    server.Pump();
  }
  EXPECT_EQ(taken, 40);
  close(fd);
}

TEST_F(ConsoleServerTest, TheListGetsTheStatusAndAHangUp) {
  Open();
  int fd = Connect();
  Send(fd, FrameList);
  bool closed = false;
  std::vector<Frame> frames = Receive(fd, &closed);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameStatus);
  StatusReport back;
  ASSERT_TRUE(DecodeStatus(frames[0].payload, back));
  EXPECT_EQ(back.caller, "Jane");
  EXPECT_EQ(back.secondsLeft, 600);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(server.Attached());
  close(fd);
}

TEST_F(ConsoleServerTest, AConsoleThatStopsReadingGetsTheWholeScreenLater) {
  Open();
  ScreenCopy copy;
  int fd = Attach(copy);
  int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Far more changes than any socket holds, the door never waiting.
  for (int i = 0; i < 3000; ++i) {
    for (size_t c = 0; c < cells.size(); c += 2) cells[c] = static_cast<uint8_t>(i + c);
    server.Publish();
  }
  // Reading again, it ends up showing the screen as it is now.
  for (int round = 0; round < 200 && copy.cells != cells; ++round)
    for (const Frame& f : Receive(fd)) ASSERT_TRUE(ApplyScreenFrame(f.type, f.payload, copy)) << f.type;
  EXPECT_EQ(copy.cells, cells);
  close(fd);
}

TEST_F(ConsoleServerTest, ConnectionsPastTheCapAreToldTheNodeIsFull) {
  // About a thousand idle connections once took every descriptor the door
  // had. Now MaxConsoles are served at once, the next is refused with the
  // reason and hung up on, and a place freed is taken again.
  Open();
  std::vector<int> held;
  for (size_t i = 0; i < ConsoleServer::MaxConsoles; ++i) held.push_back(Connect());
  server.Pump();
  int extra = Connect();
  bool closed = false;
  std::vector<Frame> frames = Receive(extra, &closed);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameRefused);
  EXPECT_NE(frames[0].payload.find("already serves 8 consoles"), std::string::npos) << frames[0].payload;
  EXPECT_TRUE(closed);
  close(extra);
  close(held.back());
  held.pop_back();
  server.Pump();
  ScreenCopy copy;
  int fd = Attach(copy);
  EXPECT_TRUE(server.Attached());
  close(fd);
  for (int h : held) close(h);
}

TEST_F(ConsoleServerTest, AConnectionThatSaysNothingHasAFewSecondsToSpeak) {
  // The wait is told when the silent connection's time is up, so that an
  // idle door closes it then; one that has spoken has no such limit.
  Open();
  WakeSource source = server.Source();
  EXPECT_EQ(source.watch(WaitKind::Idle).dueUs, ~0ull) << "nobody connected: no time-out";
  const uint64_t before = MonotonicUs();
  int silent = Connect();
  server.Pump();
  const uint64_t due = source.watch(WaitKind::Idle).dueUs;
  EXPECT_GE(due, before + ConsoleServer::GreetingLimitMs * 1000 - 1000);
  EXPECT_LE(due, MonotonicUs() + ConsoleServer::GreetingLimitMs * 1000);
  Send(silent, FrameList);
  Receive(silent);
  ScreenCopy copy;
  int attached = Attach(copy);
  EXPECT_EQ(source.watch(WaitKind::Idle).dueUs, ~0ull) << "every connection has said what it wants";
  close(silent);
  close(attached);
}

TEST_F(ConsoleServerTest, WithoutADescriptorToSpareTheListenerRests) {
  // accept failing with EMFILE left the listener readable: the door woke
  // for it at every wait and spun. The listener now rests, the wait is told
  // when to try again, and a connection that waited is served once a
  // descriptor is free.
  Open();
  ScreenCopy copy;
  int first = Attach(copy);
  int waiting = Connect();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);  // the lowest free descriptor is the first past the limit
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  server.Pump();
  const uint64_t due = server.Source().watch(WaitKind::Idle).dueUs;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LE(due, MonotonicUs() + ConsoleServer::AcceptRetryMs * 1000) << "the wait is told when to try again";
  // A descriptor freed (the first console leaves) wakes the listener.
  close(first);
  Receive(first);
  Send(waiting, FrameList);
  std::vector<Frame> frames = Receive(waiting);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameStatus);
  close(waiting);
}

TEST_F(ConsoleServerTest, AnotherUsersConnectionIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Open();
  // The socket's mode would keep another user out; make sure the check
  // itself does.
  chmod(dir.parent_path().c_str(), 0755);
  chmod(dir.c_str(), 0755);
  chmod(SocketPath(dir.string(), 4).c_str(), 0666);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(dir.string(), 4);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    std::string attach;
    AppendFrame(attach, FrameAttach);
    ssize_t ignored = write(fd, attach.data(), attach.size());
    (void)ignored;
    char c = 1;
    ignored = write(pipeFds[1], &c, 1);  // connected
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    // The refusal and nothing else, then the door hung up.
    _exit(got == std::string("R\x00\x00", 3) ? 0 : 4);
  }
  close(pipeFds[1]);
  char c;
  ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
  close(pipeFds[0]);
  int childStatus = 0;
  while (waitpid(child, &childStatus, WNOHANG) == 0) {
    server.Pump();
    usleep(1000);
  }
  EXPECT_TRUE(WIFEXITED(childStatus));
  EXPECT_EQ(WEXITSTATUS(childStatus), 0);
  EXPECT_FALSE(server.Attached());
}

}  // namespace
}  // namespace platform::host
