#pragma once
// CControlClient: the `vexa` command's end of the control socket. It asks
// the daemon of one user under one instance name a single request and
// reads the whole reply, within the protocol's bounds and the command's
// reply time-out; every way that can fail has its exit code
// (control::ExitCode) and a sentence for the user.
//
//   control::CControlClient client(instanceName, getuid());
//   const control::CControlClient::Outcome o = client.Ask({control::Command::kStatus, ""});
//   if (o.exitCode == control::kExitDone) Print(o.reply->status);
//
// It talks only to a listener of the same uid: anyone may bind an
// abstract name, so a socket held by another account is refused before a
// byte is sent.
//
// Thread safety: an object holds no connection between calls; Ask may be
// called from any thread.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "control/ControlProtocol.h"

namespace control {

class CControlClient final {
 public:
  struct Outcome {
    int exitCode = kExitNoAnswer;
    std::optional<Reply> reply;  // whenever the daemon answered, failures included
    std::string problem;         // what went wrong when there is no reply
  };

  CControlClient(std::string instanceName, uid_t uid);

  // timeoutMs 0: ReplyTimeoutMs of the command.
  Outcome Ask(const Request& request, uint32_t timeoutMs = 0) const;

 private:
  std::string m_instanceName;
  std::string m_address;
  uid_t m_uid;
};

}  // namespace control
