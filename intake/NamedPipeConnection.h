#pragma once
// CNamedPipeConnection: one connected plug-in. Lives as long as its
// operation records (see CConnectionBase); linked into the server's list of
// live connections. Remembers who the peer is, because page files named by
// the peer must belong to it, holds the peer's print job, and notes when a
// request began to arrive, so that a peer that stops half-way can be told
// from one that is merely slow.
//
// Thread safety: the links are guarded by the server's lock; the job is
// used by the worker only (and by the closed handler once no record is
// left); the partial-request mark may be read from any thread.
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "intake/PrintJob.h"
#include "net/ConnectionBase.h"

// Links of the server's circular list of live connections; the server holds
// a sentinel of this type.
struct CPipeConnectionLinks {
  CPipeConnectionLinks* next = this;
  CPipeConnectionLinks* previous = this;
};

class CNamedPipeConnection final : public CConnectionBase, public CPipeConnectionLinks {
 public:
  CNamedPipeConnection(int handle, uid_t peerUid) : CConnectionBase(handle), m_peerUid(peerUid) {}

  uid_t GetPeerUid() const { return m_peerUid; }
  CPrintJob& GetJob() { return m_job; }

  // Part of a request has arrived (at tick nowMs), or none is pending.
  void MarkPartial(uint32_t nowMs) {
    m_partialSince.store(nowMs);
    m_partial.store(true);
  }
  void ClearPartial() { m_partial.store(false); }
  // True when a request has been incomplete for at least limitMs.
  bool IsStalled(uint32_t nowMs, uint32_t limitMs) const {
    return m_partial.load() && nowMs - m_partialSince.load() >= limitMs;
  }

 private:
  ~CNamedPipeConnection() override = default;
  uid_t m_peerUid;
  CPrintJob m_job;
  std::atomic<bool> m_partial{false};
  std::atomic<uint32_t> m_partialSince{0};
};

// The pipe's operation record: the common layout.
using CNamedPipeIoData = CIoData;
