/*
 * Asks the kernel over a netlink socket for the Unix sockets in the listening state and searches
 * the reply for an abstract name. AbstractListenerUid sends one dump request, then reads datagrams
 * until a match, the end of the dump, an error or a time-out. ReadAttributes decodes the
 * attributes that describe one socket.
 */
#include "platform/SocketListeners.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

// The kernel answers a dump in a few messages; a stuck socket must not hold
// the caller.
constexpr long kReplyTimeoutUs = 200 * 1000;

struct Listener {
  bool named = false;
  bool hasUid = false;
  uint32_t uid = 0;
};

Listener ReadAttributes(const unix_diag_msg* message, size_t length, const std::string& name) {
  Listener found;
  // The attributes start behind the fixed unix_diag_msg, and offsets count from the start of that
  // structure.
  size_t offset = NLMSG_ALIGN(sizeof(unix_diag_msg));
  const auto* base = reinterpret_cast<const char*>(message);
  while (offset + sizeof(rtattr) <= length) {
    const auto* attribute = reinterpret_cast<const rtattr*>(base + offset);
    // A length below the attribute's own header could keep the loop from advancing, and one past
    // the message would read beyond it.
    if (attribute->rta_len < sizeof(rtattr) || offset + attribute->rta_len > length) break;
    const char* data = base + offset + RTA_LENGTH(0);
    const size_t size = attribute->rta_len - RTA_LENGTH(0);
    // For the name "abc" the attribute must hold exactly 4 bytes: NUL, a, b, c.
    if (attribute->rta_type == UNIX_DIAG_NAME) {
      // Abstract names start with a NUL byte and carry no terminator.
      found.named = size == name.size() + 1 && data[0] == '\0' && std::memcmp(data + 1, name.data(), name.size()) == 0;
    } else if (attribute->rta_type == UNIX_DIAG_UID && size >= sizeof(uint32_t)) {
      std::memcpy(&found.uid, data, sizeof found.uid);
      found.hasUid = true;
    }
    // rta_len leaves out the padding: after an attribute of 10 bytes the next one starts 12 bytes
    // on.
    offset += RTA_ALIGN(attribute->rta_len);
  }
  return found;
}

}  // namespace

long AbstractListenerUid(const std::string& name) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.IsValid()) return -1;
  const timeval timeout{0, kReplyTimeoutUs};
  if (::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return -1;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  // The filter is a bit mask over the TCP state numbers, which Unix sockets use too.
  query.request.udiag_states = 1u << TCP_LISTEN;
  query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  if (::send(fd.Get(), &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query)) return -1;
  std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t n = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    // Also taken when nothing arrives within kReplyTimeoutUs; the limit holds for each recv, not
    // for the whole dump.
    if (n <= 0) return -1;
    size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= static_cast<size_t>(n)) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
      if (header->nlmsg_len < sizeof(nlmsghdr) || offset + header->nlmsg_len > static_cast<size_t>(n)) return -1;
      // NLMSG_DONE at this point means that the whole dump went by without a match.
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return -1;
      if (header->nlmsg_type == static_cast<uint16_t>(SOCK_DIAG_BY_FAMILY)) {
        // The length passed leaves out the netlink header, because ReadAttributes measures from
        // the unix_diag_msg behind it.
        const Listener listener =
            ReadAttributes(reinterpret_cast<const unix_diag_msg*>(reinterpret_cast<const char*>(header) + NLMSG_HDRLEN),
                           header->nlmsg_len - NLMSG_LENGTH(0), name);
        if (listener.named) return listener.hasUid ? static_cast<long>(listener.uid) : -1;
      }
      offset += NLMSG_ALIGN(header->nlmsg_len);
    }
  }
}

}  // namespace platform
