#pragma once
// The instance name of the user's daemon as the daemon forms it: the
// product title, and VEXA_DAEMON_NAME when set (a second daemon of the same
// user). The control address is built from it and the uid.
//
// Thread safety: reads the environment; call it before starting threads
// that change it.
#include <string>

namespace vexa {

std::string DaemonInstanceName();

}  // namespace vexa
