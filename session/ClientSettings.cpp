/*
 * Copies the configuration's Network section into the limits the server clients and the outbox
 * work with, bringing signed times into range before they become unsigned.
 */
#include "session/ClientSettings.h"

#include <algorithm>

#include "platform/Strings.h"

CClientLimits ClientLimitsOf(const CNetworkSettings& network) {
  CClientLimits limits;
  // Without the floor at 0, a Deadline of -1 would cast to 4294967295.
  limits.deadlineMs = static_cast<uint32_t>(std::max(network.Deadline, 0));
  limits.maxUpdateBytes = network.MaxUpdateBytes;
  limits.maxJobPackageBytes = network.MaxJobPackageBytes;
  limits.minFreeDiskBytes = network.MinFreeDiskBytes;
  limits.publisherCert = Utf16ToUtf8(network.PublisherCert);
  return limits;
}

OutboxOptions OutboxOptionsOf(const CNetworkSettings& network) {
  OutboxOptions options;
  options.on = network.Outbox != 0;
  options.limits.maxJobs = network.OutboxMaxJobs;
  options.limits.maxBytes = network.OutboxMaxBytes;
  options.limits.minFreeBytes = network.MinFreeDiskBytes;
  options.limits.oldAfterDays = network.OutboxOldDays;
  // Kept inside the plug-in's own fixed limit, whatever the file says.
  const int32_t seconds = std::clamp<int32_t>(network.EndDocWaitSeconds, 0, 60);
  // Clamped first, -5 gives 0 and 90 gives 60 * 1000 = 60000.
  options.endDocWaitMs = static_cast<uint32_t>(seconds) * 1000;
  return options;
}
