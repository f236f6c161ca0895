#pragma once
// Descriptors passed over a Unix stream socket beside its bytes
// (SCM_RIGHTS): how the plug-in hands the daemon a page without giving it
// a name anyone else could reach.
//
//   platform::SendAllWithDescriptor(socket, message, n, pageFd);   // sender
//   platform::PassedDescriptors passed;
//   ssize_t k = platform::ReceiveSome(socket, buffer, n, passed);    // receiver
//   if (passed.foreign) refuse; for (auto& fd : passed.descriptors) ...
//
// Received descriptors are close-on-exec and owned by the PassedDescriptors
// they land in. Anything else that arrives beside the bytes (credentials,
// security labels, more descriptors than a read has room for, which the
// kernel then closes) marks the set foreign; its descriptors are still
// collected so that the owner closes them.
//
// Functions of their arguments; any thread. Writes never raise SIGPIPE.
#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

struct PassedDescriptors {
  std::vector<UniqueFd> descriptors;
  bool foreign = false;  // other control data came, or some was cut off

  bool IsEmpty() const { return descriptors.empty() && !foreign; }
  void Append(PassedDescriptors&& more);
  void Clear();
};

// Descriptors one read has room for, and a set holds over all its reads;
// more are cut off or closed (and mark the set foreign).
inline constexpr size_t kPassedDescriptorRoom = 4;

// One recvmsg of up to n bytes; what came beside them is added to passed.
// Bytes read, 0 at the end of the stream, -1 on error (errno set; ENOTSOCK
// for a descriptor that is no socket).
ssize_t ReceiveSome(int socket, void* data, size_t n, PassedDescriptors& passed);

// Writes all n bytes (retrying short writes), passing descriptor with the
// first of them. False on any error.
bool SendAllWithDescriptor(int socket, const void* data, size_t n, int descriptor);

}  // namespace platform
