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
// The door's side: a console of this process's effective user or of root.
bool TrustedUid(uid_t uid);
// A console's side (and any program that connects as one): a door of its
// own user or of root, and for root the door of any user, in the run
// directory root names. The door still decides whom it serves.
bool ConsoleTrustsDoor(uid_t doorUid);

// Connects to the node's socket (blocking); -1 with the reason when nobody
// serves it or the door at that path is one this user may not use.
int ConnectToNode(const std::string& dir, int node, std::string& error);

// The nodes that have a socket in the directory, in order.
std::vector<int> SocketNodes(const std::string& dir);


}  // namespace platform::host::console
