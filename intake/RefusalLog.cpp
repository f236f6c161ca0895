/*
 * Keeps, for each uid, the time of its last line and the refusals counted since, and builds the
 * next line from them.
 */
#include "intake/RefusalLog.h"

std::optional<std::string> CRefusalLog::Note(uid_t uid, uint32_t nowMs) {
  auto found = m_peers.find(uid);
  if (found != m_peers.end()) {
    Peer& peer = found->second;
    ++peer.unlogged;
    // Unsigned subtraction survives the tick counter's wrap: from 4294967000 to 704 is 1000 ms.
    if (nowMs - peer.loggedAt < kIntervalMs) return std::nullopt;
    const uint32_t count = peer.unlogged;
    peer.loggedAt = nowMs;
    peer.unlogged = 0;
    return "print pipe: refused " + std::to_string(count) + " connection(s) from uid " + std::to_string(uid) +
           " in the last minute";
  }
  if (m_peers.size() >= kMaxPeers) {
    for (auto it = m_peers.begin(); it != m_peers.end();) {
      it = nowMs - it->second.loggedAt >= kIntervalMs ? m_peers.erase(it) : std::next(it);
    }
    // Reached when all remembered uids were logged within the interval, so nothing could be erased
    // singly.
    if (m_peers.size() >= kMaxPeers) m_peers.clear();
  }
  m_peers[uid] = Peer{nowMs, 0};
  return "print pipe: refused a connection from uid " + std::to_string(uid) +
         " (only root, this user and the spooler's user lp are served)";
}
