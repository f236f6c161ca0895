#pragma once
// What the job ticket says about this computer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The host name cut to 15 characters, as a short computer name is.
std::string ComputerName();

// The ticket's address, dotted. The host name's first IPv4 address, unless
// that is a loopback one (as /etc/hosts usually makes it on Debian): then the
// first IPv4 address of an interface that is up and not loopback;
// 255.255.255.255 when neither gives one.
std::string HostIPv4Address();

// One IPv4 address of a network interface; the address in network order.
struct InterfaceAddress {
  uint32_t address = 0;
  bool up = false;
  bool loopback = false;
};

// The rule of HostIPv4Address over facts gathered elsewhere, so that it can
// be tried with any resolver answer and interface list.
std::string ChooseTicketAddress(std::optional<uint32_t> resolved, const std::vector<InterfaceAddress>& interfaces);

}  // namespace platform
