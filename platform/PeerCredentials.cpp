#include "platform/PeerCredentials.h"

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

// The spooler's user, looked up each time: it is rare and may change. Its
// group is not enough: any member of it can take that gid with sg.
bool IsSpoolerAccount(const PeerCredentials& peer) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* pwResult = nullptr;
  return getpwnam_r("lp", &pw, buffer.data(), buffer.size(), &pwResult) == 0 && pwResult && pw.pw_uid == peer.uid;
}

}  // namespace

bool IsTrustedPrintPeer(const PeerCredentials& peer) {
  return peer.uid == 0 || peer.uid == geteuid() || IsSpoolerAccount(peer);
}

}  // namespace platform
