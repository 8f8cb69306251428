#pragma once
// Where a node's console socket lives and who may use it. One directory holds
// the sockets of every node the user runs: CHIMEWELL_RUN_DIR, else
// $XDG_RUNTIME_DIR/chimewell, else /run/chimewell for root, else
// chimewell-UID in the temporary directory. It is the user's alone (0700),
// each socket 0600, and every connection's peer is checked besides: only the
// door's own user and root are served, whatever the file modes say.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::host::console {

// The directory by the rule above, from this process's environment and user.
std::string RunDirectory();

// Makes the directory (mode 0700), or checks the one there: a real directory
// (not a link) of this user, which is then made 0700. False with the reason.
bool PrepareRunDirectory(const std::string& dir, std::string& error);

std::string SocketPath(const std::string& dir, int node);  // DIR/nodeN.sock
std::string LockPath(const std::string& dir, int node);    // DIR/nodeN.lock

// The uid at the other end of a connected Unix socket, from the kernel.
bool PeerUid(int fd, uid_t& uid);
// This process's effective user and root.
bool TrustedUid(uid_t uid);
// Whose doors a console of this process may watch: its own user's, or
// everyone's when it runs as root. Every console program asks this.
bool WatchableDoorUser(uid_t doorUid);
// A run directory whose doors this process may watch: a real directory
// (not a link) of a watchable user. False with the reason.
bool CheckWatchableRunDirectory(const std::string& dir, std::string& error);

// Connects to the node's socket (blocking); -1 with the reason when nobody
// serves it or the door at that path is not a watchable user's.
int ConnectToNode(const std::string& dir, int node, std::string& error);

// The nodes that have a socket in the directory, in order.
std::vector<int> SocketNodes(const std::string& dir);


}  // namespace platform::host::console
