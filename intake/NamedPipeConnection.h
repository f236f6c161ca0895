#pragma once
// CNamedPipeConnection: one connected plug-in. Lives as long as its
// operation records (see CConnectionBase); linked into the server's list of
// live connections. Remembers who the peer is, because page files named by
// the peer must belong to it.
//
// Thread safety: the links are guarded by the server's lock; everything else
// as CConnectionBase.
#include <sys/types.h>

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

 private:
  ~CNamedPipeConnection() override = default;
  uid_t m_peerUid;
};

// The pipe's operation record: the common layout.
using CNamedPipeIoData = CIoData;
