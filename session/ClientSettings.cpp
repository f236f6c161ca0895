#include "session/ClientSettings.h"

#include <algorithm>

#include "platform/Strings.h"

CClientLimits ClientLimitsOf(const CNetworkSettings& network) {
  CClientLimits limits;
  limits.deadlineMs = static_cast<uint32_t>(std::max(network.Deadline, 0));
  limits.maxUpdateBytes = network.MaxUpdateBytes;
  limits.maxJobPackageBytes = network.MaxJobPackageBytes;
  limits.minFreeDiskBytes = network.MinFreeDiskBytes;
  limits.publisherCert = Utf16ToUtf8(network.PublisherCert);
  return limits;
}
