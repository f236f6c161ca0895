#pragma once
// ServerAddress: the print management server the session talks to, as the
// Network settings give it. A plain value.
#include <cstdint>
#include <string>

struct ServerAddress {
  std::u16string host;
  uint16_t port = 0;
  uint32_t timeoutMs = 0;  // request time-out; 0: the client's default
};
