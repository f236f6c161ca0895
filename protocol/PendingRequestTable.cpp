/*
 * Matches the server's byte stream with the requests waiting on it. OnReceived examines what has
 * been read so far, then asks for more bytes, ends the link by returning false, or passes a whole
 * packet to Deliver and then to Complete. Decoding comes before completion, so a waiter that sees
 * its answer finds the output already filled. The map holds plain pointers to requests their
 * issuing threads own, so an entry must go before its request does.
 */
#include "protocol/PendingRequestTable.h"

#include <string>

#include "protocol/PendingRequest.h"
#include "protocol/ResponseCodes.h"
#include "platform/SystemLog.h"
#include "serialization/Packet.h"

// fetch_add returns the old value, hence the + 1: a counter of 1 yields 2. After 0x0FFFFFFF the
// mask yields 0.
uint32_t CPendingRequestTable::NextSequence() { return (m_counter.fetch_add(1) + 1) & kSequenceMask; }

void CPendingRequestTable::Register(CPendingRequest& request) {
  request.m_elapsed.store(0);
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t sequence = NextSequence();
  request.m_sequence.store(sequence);
  m_map[sequence] = &request;
}

void CPendingRequestTable::Rearm(CPendingRequest& request) {
  std::lock_guard<std::mutex> guard(m_lock);
  // With the old number gone, a late answer to the previous exchange finds no request.
  m_map.erase(request.m_sequence.load());
  const uint32_t sequence = NextSequence();
  request.m_sequence.store(sequence);
  m_map[sequence] = &request;
}

void CPendingRequestTable::Unregister(CPendingRequest& request) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_map.find(request.m_sequence.load());
  // Once numbers have wrapped, the entry may belong to a newer request, so the pointer is compared
  // too.
  if (it != m_map.end() && it->second == &request) m_map.erase(it);
}

size_t CPendingRequestTable::GetCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_map.size();
}

void CPendingRequestTable::Touch(uint32_t sequence) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_map.find(sequence & kSequenceMask);
  // Restarts the count of silence that Wait raises by 100 ms a step.
  if (it != m_map.end()) it->second->m_elapsed.exchange(0);
}

IResponseOutput::Result CPendingRequestTable::Deliver(const CDataBuffer& packet) {
  using Result = IResponseOutput::Result;
  const CPacketHeader header = CPacketHeader::Load(packet.GetData());
  // Nothing to decode, but OnReceived still completes the request with this code.
  if (!response::HasBody(header.code)) return Result::kDecoded;
  std::unique_lock<std::mutex> table(m_lock);
  // The top four bits are ignored: id 0x10000005 finds request 5.
  auto it = m_map.find(header.id & kSequenceMask);
  if (it == m_map.end()) return Result::kDecoded;  // a late answer: dropped
  CPendingRequest& request = *it->second;
  // Taken before the table's lock goes, so that Release waits for us.
  std::lock_guard<std::mutex> decoding(request.m_lock);
  // Other threads can register and leave while a long body is decoded.
  table.unlock();
  // An unexpected code leaves the output untouched; the waiter learns of it as its status.
  if (!request.m_output || request.m_expectedCode != header.code) return Result::kDecoded;
  return request.m_output->Decode(packet);
}

void CPendingRequestTable::Complete(uint32_t sequence, uint32_t code) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_map.find(sequence & kSequenceMask);
  if (it == m_map.end()) return;
  it->second->Answer(code);
}

void CPendingRequestTable::FailAll(uint32_t code) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Entries stay in the map; each request removes itself on destruction.
  for (auto& [sequence, request] : m_map) request->Answer(code);
}

bool CPendingRequestTable::OnReceived(CIoData& record) {
  const CPacketReader::Result r = m_reader.Examine(record.buffer.GetData(), record.done);
  if (r.status == CPacketReader::kBroken) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, std::string("server link ended: ") + r.why);
    // A sound header that announces too much: its request learns why,
    // rather than reading as a server failure when the link ends.
    if (r.header.IsSealed() && r.header.length > m_reader.GetMaxBodyLength()) Complete(r.header.id, response::kTooLong);
    return false;
  }
  if (r.status == CPacketReader::kNeedMore) {
    const bool bodyArriving = record.done > CPacketHeader::kSize;
    // The total counts from the packet's start: 16 bytes done and 40 needed make 56.
    record.total = record.done + r.need;
    if (IssueRead(record) != kIoPending) return false;
    if (bodyArriving) Touch(r.header.id);
    return true;
  }
  IResponseOutput::Result delivered;
  {
    // A new reference, not a copy; dropped before the buffer is reused.
    const CDataBuffer packet = record.buffer;
    delivered = Deliver(packet);
  }
  if (delivered == IResponseOutput::Result::kFramingError) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "server link ended: response " + std::to_string(r.header.code) + " contradicts itself");
    return false;
  }
  Complete(r.header.id, delivered == IResponseOutput::Result::kMalformed ? response::kFailure : r.header.code);
  record.done = 0;
  record.total = 0;
  return IssueRead(record) == kIoPending;
}
