#pragma once
// CPendingRequestTable: the client's outstanding requests by sequence
// number, and the receive side that cuts the byte stream into packets and
// hands each response to the request waiting for it.
//
//   // receive thread, each time a read on the receive record completes:
//   if (!table.OnReceived(record)) end the connection;
//
// Sequence numbers start at 2 and wrap within 28 bits. A response whose
// sequence is not registered (a late answer to a request that timed out)
// is read, its header checked, and dropped.
//
// Thread safety: Register, Rearm and Unregister come from issuing threads;
// OnReceived, Touch, Deliver and Complete from the receive thread. Every
// lookup holds the table's lock; a decode holds the request's lock, taken
// before the table's is let go, so no released request is ever touched.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "net/IoData.h"
#include "protocol/ResponseOutput.h"
#include "platform/DataBuffer.h"
#include "serialization/Packet.h"

class CPendingRequest;

class CPendingRequestTable final {
 public:
  static constexpr uint32_t kSequenceMask = 0x0FFFFFFF;
  // Longer responses end the connection: nothing the server sends is near
  // this, and a damaged length must not make us allocate its claim.
  static constexpr uint32_t kMaxBodyLength = 64u << 20;
  // Without a deadline of its own, an exchange may last this many times
  // the time-out of silence in all.
  static constexpr uint32_t kDeadlineFactor = 4;

  // counter: the value before the first number (1, so that it is 2).
  explicit CPendingRequestTable(uint32_t counter = 1) : m_counter(counter) {}
  CPendingRequestTable(const CPendingRequestTable&) = delete;
  CPendingRequestTable& operator=(const CPendingRequestTable&) = delete;

  uint32_t NextSequence();

  // The total time an exchange may take, silence or not, in milliseconds;
  // 0: kDeadlineFactor times the time-out of the wait. Any thread.
  void SetDeadline(uint32_t ms) { m_deadline.store(ms); }
  uint32_t GetDeadline() const { return m_deadline.load(); }
  uint64_t DeadlineFor(uint32_t timeoutMs) const {
    const uint32_t deadline = m_deadline.load();
    return deadline ? deadline : uint64_t{timeoutMs} * kDeadlineFactor;
  }

  // Receive reassembly: false when the connection is to end (a read could
  // not be issued, a damaged header, a length beyond the bound, a
  // self-contradicting chunk).
  bool OnReceived(CIoData& record);

  void Touch(uint32_t sequence);
  // Decodes the body into the waiting request's output if it expects this
  // code. kFramingError ends the connection; kMalformed (a body that does
  // not decode) fails the request rather than pass off a half-filled record.
  IResponseOutput::Result Deliver(const CDataBuffer& packet);
  void Complete(uint32_t sequence, uint32_t code);
  // Answers every registered request with code (the link has ended).
  void FailAll(uint32_t code);

  size_t GetCount();

 private:
  friend class CPendingRequest;
  void Register(CPendingRequest& request);
  void Rearm(CPendingRequest& request);
  void Unregister(CPendingRequest& request);

  std::mutex m_lock;
  std::unordered_map<uint32_t, CPendingRequest*> m_map;
  std::atomic<uint32_t> m_counter;
  std::atomic<uint32_t> m_deadline{0};
  const CPacketReader m_reader{kMaxBodyLength};
};
