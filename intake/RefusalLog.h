#pragma once
// CRefusalLog: decides which refused pipe peers are written to the system
// log, so that a connect flood from one account costs one line a minute,
// not one per connection: the first refusal of a uid is logged at once, the
// rest within the minute are counted and reported with the next line.
//
//   if (auto line = refusals.Note(uid, platform::GetTickCount())) WriteSystemLog(..., *line);
//
// Memory is bounded: at most kMaxPeers uids are remembered; past that, the
// quiet ones are forgotten (and would be logged again at once).
// One thread (the pipe listener).
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CRefusalLog final {
 public:
  static constexpr uint32_t kIntervalMs = 60 * 1000;
  static constexpr size_t kMaxPeers = 1024;

  // The line to log for this refusal, or nothing when it only counts.
  std::optional<std::string> Note(uid_t uid, uint32_t nowMs);

 private:
  struct Peer {
    uint32_t loggedAt = 0;
    uint32_t unlogged = 0;
  };
  std::map<uid_t, Peer> m_peers;
};
