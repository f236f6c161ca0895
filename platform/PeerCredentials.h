#pragma once
// Who is at the other end of a local socket, and whether the daemon serves
// them. The pipe is open to every local account by design; here only root,
// the daemon's own user and the print spooler's user are served.
#include <sys/types.h>

#include <optional>

namespace platform {

struct PeerCredentials {
  uid_t uid;
  gid_t gid;
  pid_t pid;
};

// SO_PEERCRED of a connected Unix socket; empty when it cannot be read.
std::optional<PeerCredentials> GetPeerCredentials(int fd);

// True for root, the calling process's own user, and the spooler's user "lp"
// (not members of its group).
bool IsTrustedPrintPeer(const PeerCredentials& peer);

}  // namespace platform
