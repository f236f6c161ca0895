#pragma once
// What the job ticket says about this computer.
#include <string>

namespace platform {

// The host name cut to 15 characters, as a short computer name is.
std::string ComputerName();
// The first IPv4 address the host name resolves to, dotted; 255.255.255.255
// when it does not resolve.
std::string HostIPv4Address();

}  // namespace platform
