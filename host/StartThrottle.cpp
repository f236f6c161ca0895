/*
 * Keeps recent start times and a run of failures per user. MayStart only reads them; Started,
 * Succeeded and Failed update them, and a user without an entry may start.
 */
#include "host/StartThrottle.h"

#include <algorithm>

namespace host {
namespace {

uint32_t Backoff(uint32_t failures) {
  if (failures == 0) return 0;
  uint64_t wait = CStartThrottle::kFirstBackoffMs;
  // Three failures give 10000, 20000, 40000 ms; a seventh reaches 640000, cut to 600000 below.
  // Stopping at the cap also keeps the doubling from overflowing.
  for (uint32_t i = 1; i < failures && wait < CStartThrottle::kMaxBackoffMs; ++i) wait *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(wait, CStartThrottle::kMaxBackoffMs));
}

}  // namespace

void CStartThrottle::Forget(User& user, uint32_t nowMs) {
  while (!user.starts.empty() && nowMs - user.starts.front() >= kWindowMs) user.starts.pop_front();
}

bool CStartThrottle::MayStart(uid_t uid, uint32_t nowMs) const {
  const auto found = m_users.find(uid);
  if (found == m_users.end()) return true;
  const User& user = found->second;
  size_t recent = 0;
  // Old entries are skipped, not removed, as this method is const. The unsigned difference stays
  // right when the tick count wraps.
  for (uint32_t start : user.starts) recent += nowMs - start < kWindowMs ? 1 : 0;
  if (recent >= kMaxStartsPerMinute) return false;
  // Signed distance: a deadline still ahead is a small positive number.
  return user.failures == 0 || static_cast<int32_t>(nowMs - user.notBefore) >= 0;
}

void CStartThrottle::Started(uid_t uid, uint32_t nowMs) {
  User& user = m_users[uid];
  Forget(user, nowMs);
  user.starts.push_back(nowMs);
}

void CStartThrottle::Succeeded(uid_t uid) {
  const auto found = m_users.find(uid);
  if (found != m_users.end()) found->second.failures = 0;
}

void CStartThrottle::Failed(uid_t uid, uint32_t nowMs) {
  User& user = m_users[uid];
  ++user.failures;
  user.notBefore = nowMs + Backoff(user.failures);
}

uint32_t CStartThrottle::CurrentBackoffMs(uid_t uid) const {
  const auto found = m_users.find(uid);
  // An unknown user has no failures, so the next would be the first: 10000 ms.
  return Backoff(found == m_users.end() ? 1 : found->second.failures + 1);
}

}  // namespace host
