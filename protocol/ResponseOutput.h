#pragma once
// IResponseOutput: where a waiting request wants its response body. The
// receive thread calls Decode under the request's lock, only for the code
// the request expects.
//
//   CUserinfo user;
//   CRecordOutput<CUserinfo> output(user);
//   CPendingRequest request(table, &output, response::kUserinfo);
//
// Thread safety: Decode runs on the receive thread while the issuing thread
// waits; the issuing thread reads the record only after the wait.
#include <cstdint>

#include "platform/DataBuffer.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/MemberDescriptor.h"

class IResponseOutput {
 public:
  enum class Result {
    kDecoded,
    kMalformed,     // the output may be partly filled; the request still completes
    kFramingError,  // the packet contradicts itself: the connection ends
  };
  virtual ~IResponseOutput() = default;
  virtual Result Decode(const CDataBuffer& packet) = 0;
};

// What the rows of one response may take in memory. The largest real
// answer (a 64 MiB body of job rows) needs about a quarter of it; a body of
// empty rows, a few bytes each on the wire, is refused long before it costs
// gigabytes.
inline constexpr uint64_t kMaxResponseElementMemory = 512ull << 20;

// Writes why a response body was refused to the log.
void LogRefusedResponse(const CDataBuffer& packet, const CIstreamBase& in);

// A record, or a table of records, decoded with the packet stream.
template <class R>
class CRecordOutput final : public IResponseOutput {
 public:
  explicit CRecordOutput(R& record) : m_record(record) {}
  Result Decode(const CDataBuffer& packet) override {
    CIstreamOnPacket in(packet);
    in.SetElementMemoryLimit(kMaxResponseElementMemory);
    if (ReadMembers(m_record, in)) return Result::kDecoded;
    LogRefusedResponse(packet, in);
    return Result::kMalformed;
  }

 private:
  R& m_record;
};
