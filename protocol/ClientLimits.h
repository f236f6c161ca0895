#pragma once
// What every client of the print management server is held to, set once by
// the program from its configuration (the Network section) before the first
// client is made: the total deadline of an exchange, the caps of the two
// kinds of download and the free-disk floor they keep, and the publisher
// certificate an update must be signed under. Passed in from above so that
// the protocol does not read the settings itself; the defaults are the
// configuration's.
//
//   CClientLimits limits;
//   limits.deadlineMs = network.Deadline;  ...
//   SetClientLimits(limits);               // start-up, after the settings load
//
// Thread safety: Set and Get are locked; a client reads them when it is
// made (the deadline) or when a download or update starts.
#include <cstdint>
#include <string>

struct CClientLimits {
  uint32_t deadlineMs = 0;  // 0: four times the time-out of silence
  uint64_t maxUpdateBytes = uint64_t{256} << 20;
  uint64_t maxJobPackageBytes = uint64_t{256} << 20;
  uint64_t minFreeDiskBytes = uint64_t{64} << 20;
  std::string publisherCert;  // a PEM file; empty: the system's trusted authorities decide
};

void SetClientLimits(const CClientLimits& limits);
CClientLimits GetClientLimits();
