#include "platform/PassedDescriptors.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

void PassedDescriptors::Append(PassedDescriptors&& more) {
  for (UniqueFd& fd : more.descriptors) descriptors.push_back(std::move(fd));
  foreign = foreign || more.foreign;
  more.Clear();
}

void PassedDescriptors::Clear() {
  descriptors.clear();
  foreign = false;
}

ssize_t ReceiveSome(int socket, void* data, size_t n, PassedDescriptors& passed) {
  iovec io{data, n};
  // Room for so many descriptors and no more: anything beyond, or of
  // another kind that does not fit, is cut off and shows as MSG_CTRUNC.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kPassedDescriptorRoom)];
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t k;
  do {
    k = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (k < 0 && errno == EINTR);
  if (k < 0) return k;
  if (message.msg_flags & MSG_CTRUNC) passed.foreign = true;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
      passed.foreign = true;
      continue;
    }
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      // A set holds so many at most, however many reads brought them: a
      // peer sending its request byte by byte cannot pile them up.
      if (passed.descriptors.size() >= kPassedDescriptorRoom) {
        UniqueFd dropped(fd);
        passed.foreign = true;
        continue;
      }
      passed.descriptors.emplace_back(fd);
    }
  }
  return k;
}

bool SendAllWithDescriptor(int socket, const void* data, size_t n, int descriptor) {
  const char* p = static_cast<const char*>(data);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  bool attached = false;
  while (n > 0) {
    iovec io{const_cast<char*>(p), n};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (!attached) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    }
    const ssize_t k = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    attached = true;  // the descriptor went with the first bytes
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace platform
