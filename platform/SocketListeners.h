#pragma once
// Who listens on an abstract Unix socket address, asked of the kernel
// (sock_diag) without connecting: the only way to name the owner of a
// listener that never accepts, whose backlog refuses every connect.
//
// Thread safety: a free function, callable from any thread.
#include <string>

namespace platform {

// The user id that created the socket listening on the abstract name, or -1
// when none listens or the kernel cannot tell.
long AbstractListenerUid(const std::string& name);

}  // namespace platform
