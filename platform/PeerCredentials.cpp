#include "platform/PeerCredentials.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::optional<PeerCredentials> GetPeerCredentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return PeerCredentials{cred.uid, cred.gid, cred.pid};
}

namespace {

// The spooler's account, looked up each time: it is rare and may change.
bool IsSpoolerAccount(const PeerCredentials& peer) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* pwResult = nullptr;
  if (getpwnam_r("lp", &pw, buffer.data(), buffer.size(), &pwResult) == 0 && pwResult && pw.pw_uid == peer.uid) {
    return true;
  }
  group gr{};
  group* grResult = nullptr;
  return getgrnam_r("lp", &gr, buffer.data(), buffer.size(), &grResult) == 0 && grResult && gr.gr_gid == peer.gid;
}

}  // namespace

bool IsTrustedPrintPeer(const PeerCredentials& peer) {
  return peer.uid == 0 || peer.uid == geteuid() || IsSpoolerAccount(peer);
}

}  // namespace platform
