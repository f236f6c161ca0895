/*
 * Finds this computer's name and an IPv4 address to report for it. HostIPv4Address first resolves
 * the host name; when that yields nothing or a loopback address, it lists the interfaces and hands
 * both facts to ChooseTicketAddress, which applies the rule without asking the system. Addresses
 * stay in network order until Dotted formats them.
 */
#include "platform/HostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace platform {
namespace {

std::string HostName() {
  char name[256] = {};
  // The last byte is left out of the size and stays zero, because a truncated name may come back
  // unterminated.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

std::string Dotted(uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return "255.255.255.255";
  return text;
}

std::optional<uint32_t> ResolveHostName() {
  const std::string host = HostName();
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::optional<uint32_t> first;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
    // The hints restrict the answers to AF_INET, which makes the cast to sockaddr_in valid.
    first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  }
  if (found) freeaddrinfo(found);
  return first;
}

std::vector<InterfaceAddress> ListInterfaces() {
  std::vector<InterfaceAddress> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (const ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress a;
    a.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    // The address counts too, so 127.x.x.x is loopback even on an interface without the flag.
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0 || IsLoopback(a.address);
    list.push_back(a);
  }
  freeifaddrs(all);
  return list;
}

}  // namespace

std::string ComputerName() { return HostName().substr(0, 15); }

std::string ChooseTicketAddress(std::optional<uint32_t> resolved, const std::vector<InterfaceAddress>& interfaces) {
  if (resolved && !IsLoopback(*resolved)) return Dotted(*resolved);
  for (const InterfaceAddress& a : interfaces) {
    if (a.up && !a.loopback && !IsLoopback(a.address)) return Dotted(a.address);
  }
  return "255.255.255.255";
}

std::string HostIPv4Address() {
  const std::optional<uint32_t> resolved = ResolveHostName();
  // The interfaces are only asked when the name gives nothing a server can use.
  if (resolved && !IsLoopback(*resolved)) return Dotted(*resolved);
  return ChooseTicketAddress(resolved, ListInterfaces());
}

}  // namespace platform
