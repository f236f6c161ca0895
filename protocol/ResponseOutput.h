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
#include "serialization/DataBuffer.h"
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

// A record, or a table of records, decoded with the packet stream.
template <class R>
class CRecordOutput final : public IResponseOutput {
 public:
  explicit CRecordOutput(R& record) : m_record(record) {}
  Result Decode(const CDataBuffer& packet) override {
    CIstreamOnPacket in(packet);
    return ReadMembers(m_record, in) ? Result::kDecoded : Result::kMalformed;
  }

 private:
  R& m_record;
};
