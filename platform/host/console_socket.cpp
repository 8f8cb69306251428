/*
 * Settles where node sockets live, prepares that directory, and connects a console to a node's
 * door. The directory from RunDirectory is passed back in by the caller, and SocketPath turns it
 * and a node number into the name that ConnectToNode dials and SocketNodes recognizes. No state is
 * kept between calls. Failures come back as false or -1 with the reason in error, except in
 * PeerUid, which gives no reason, and SocketNodes, which returns an empty list.
 */
#include "platform/host/console_socket.h"

#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::host::console {

namespace {

// The run directory itself, not what a link there points at.
bool LookAtRunDirectory(const std::string& dir, struct stat& st, std::string& error) {
  if (lstat(dir.c_str(), &st) != 0) {
    error = "cannot look at the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "the run directory " + dir + " is not a directory";
    return false;
  }
  return true;
}

}  // namespace

std::string RunDirectory() {
  const char* set = std::getenv("CHIMEWELL_RUN_DIR");
  // An empty variable counts as unset. This value is taken as it stands, even if relative, while
  // the two below must begin with a slash.
  if (set != nullptr && *set != '\0') return set;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/chimewell";
  if (geteuid() == 0) return "/run/chimewell";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  return base + "/chimewell-" + std::to_string(geteuid());
}

bool PrepareRunDirectory(const std::string& dir, std::string& error) {
  // Only the last component is made, so a missing parent is an error. EEXIST goes on to the checks
  // below, since what exists may be a file or a link.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (!LookAtRunDirectory(dir, st, error)) return false;
  // In a shared temporary directory anyone could have made it first.
  if (st.st_uid != geteuid()) {
    error = "the run directory " + dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    error = "cannot make the run directory " + dir + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string SocketPath(const std::string& dir, int node) { return dir + "/node" + std::to_string(node) + ".sock"; }
std::string LockPath(const std::string& dir, int node) { return dir + "/node" + std::to_string(node) + ".lock"; }

bool PeerUid(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
    return false;
  uid = credentials.uid;
  return true;
}

bool TrustedUid(uid_t uid) { return uid == geteuid() || uid == 0; }

// For example, root's console accepts a door of uid 1000, but a door run by root turns away a
// console of uid 1000, because TrustedUid has no such exception.
bool ConsoleTrustsDoor(uid_t doorUid) { return TrustedUid(doorUid) || geteuid() == 0; }

// Unlike PrepareRunDirectory, this creates nothing and leaves the mode alone.
bool CheckWatchableRunDirectory(const std::string& dir, std::string& error) {
  struct stat st;
  if (!LookAtRunDirectory(dir, st, error)) return false;
  // Doors run as the user whose directory it is: root watches any.
  if (st.st_uid != geteuid() && geteuid() != 0) {
    error = "the run directory " + dir + " belongs to another user";
    return false;
  }
  return true;
}

int ConnectToNode(const std::string& dir, int node, std::string& error) {
  std::string path = SocketPath(dir, node);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108 bytes, a path of 107 characters passes and
  // one of 108 is refused.
  if (path.size() >= sizeof address.sun_path) {
    error = "the socket path " + path + " is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    close(fd);
    // ECONNREFUSED here means the socket file remains but nobody listens on it.
    if (e == ENOENT || e == ECONNREFUSED)
      error = "no door is running on node " + std::to_string(node) + " (" + path + ")";
    else
      error = "cannot reach node " + std::to_string(node) + " at " + path + ": " + std::strerror(e);
    return -1;
  }
  // A socket someone else put there is not a door of ours.
  uid_t peer = 0;
  if (!PeerUid(fd, peer) || !ConsoleTrustsDoor(peer)) {
    close(fd);
    error = "the socket " + path + " is served by another user";
    return -1;
  }
  return fd;
}

std::vector<int> SocketNodes(const std::string& dir) {
  std::vector<int> nodes;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* entry = readdir(d)) {
    const char* name = entry->d_name;
    // Requiring a first digit of 1 to 9 skips "node04.sock", a name SocketPath never produces, so
    // no node is listed twice.
    if (std::strncmp(name, "node", 4) != 0 || name[4] < '1' || name[4] > '9') continue;
    char* end = nullptr;
    long node = std::strtol(name + 4, &end, 10);
    // "node12.sock" gives 12 with end at ".sock"; "node12.lock" fails the suffix and
    // "node300.sock" the range.
    if (end == name + 4 || std::strcmp(end, ".sock") != 0 || node < 1 || node > 255) continue;
    nodes.push_back(static_cast<int>(node));
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

}  // namespace platform::host::console
