#pragma once
// How often the session launcher may start the program for one user: at
// most kMaxStartsPerMinute starts in any minute, and after a start that
// did not bring an instance up a back-off that doubles with each such
// start in a row (kFirstBackoffMs up to kMaxBackoffMs). A program that
// dies at once, or an account that makes it, costs a few starts a minute
// and then ever fewer, never a stream of processes.
//
//   if (throttle.MayStart(uid, now)) { throttle.Started(uid, now); ... throttle.Failed(uid, now); }
//
// Thread safety: none; the launcher thread owns it. Times are tick counts
// (platform::GetTickCount), compared by unsigned difference.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

namespace host {

class CStartThrottle final {
 public:
  static constexpr size_t kMaxStartsPerMinute = 3;
  static constexpr uint32_t kWindowMs = 60000;
  static constexpr uint32_t kFirstBackoffMs = 10000;
  static constexpr uint32_t kMaxBackoffMs = 600000;

  bool MayStart(uid_t uid, uint32_t nowMs) const;
  void Started(uid_t uid, uint32_t nowMs);
  // The user's instance is up: the back-off ends (the per-minute bound stays).
  void Succeeded(uid_t uid);
  // The start brought no instance up.
  void Failed(uid_t uid, uint32_t nowMs);
  // The wait the next failure would add after the current ones.
  uint32_t CurrentBackoffMs(uid_t uid) const;

 private:
  struct User {
    std::deque<uint32_t> starts;  // within the last window, oldest first
    uint32_t failures = 0;        // in a row
    uint32_t notBefore = 0;       // valid while failures > 0
  };
  static void Forget(User& user, uint32_t nowMs);

  std::map<uid_t, User> m_users;
};

}  // namespace host
