#pragma once
// Drives the receive reassembly without a socket: a connection whose reads
// are satisfied from a byte string, in pieces of chosen sizes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/ConnectionBase.h"
#include "net/IoData.h"
#include "protocol/PendingRequestTable.h"

class CFeedConnection final : public CConnectionBase {
 public:
  CFeedConnection() : CConnectionBase(-1) {}
  bool StartIo(CIoData&, bool) override { return true; }
};

class CReceiveFeeder {
 public:
  explicit CReceiveFeeder(CPendingRequestTable& table) : m_table(table) {
    // The record owns the connection; both go when the feeder does.
    m_record = CIoData::Create(new CFeedConnection, CIoData::kZeroByteRead);
    IssueRead(*m_record);
  }

  // Feeds bytes, each read taking at most the next piece size (cycled).
  // False once the reassembly has ended the connection.
  bool Feed(const std::string& bytes, const std::vector<size_t>& pieces = {1u << 30}) {
    size_t at = 0;
    size_t piece = 0;
    while (m_alive) {
      if (m_record->callLength == 0) {
        // A zero-byte wait completes only when data is there.
        if (at >= bytes.size()) return true;
        m_alive = Complete(0);
        continue;
      }
      if (at >= bytes.size()) return true;
      const size_t n = std::min({static_cast<size_t>(m_record->callLength), bytes.size() - at,
                                 std::max<size_t>(1, pieces[piece++ % pieces.size()])});
      std::memcpy(m_record->callBuffer, bytes.data() + at, n);
      at += n;
      m_alive = Complete(static_cast<uint32_t>(n));
    }
    return false;
  }

 private:
  bool Complete(uint32_t n) {
    if (m_record->Complete(0, n) != CIoData::Outcome::kReadData) return false;
    return m_table.OnReceived(*m_record);
  }

  CPendingRequestTable& m_table;
  std::unique_ptr<CIoData> m_record;
  bool m_alive = true;
};
