/*
 * Keeps one read or write in a record with its own buffer and progress. IssueRead and IssueWrite
 * derive the call's pointer and length from total and done, then pass the record to the
 * connection's StartIo; Complete books the result and names the next step.
 */
#include "net/IoData.h"

#include <cstddef>

#include "net/ConnectionBase.h"

static_assert(offsetof(CIoData, overlapped) == 0, "the port hands back the record by its first field");

CIoData::CIoData(CConnectionBase* owner, Kind k) : kind(k), connection(owner) { connection->AddRecord(); }

CIoData::~CIoData() { connection->ReleaseRecord(); }

std::unique_ptr<CIoData> CIoData::Create(CConnectionBase* connection, Kind kind) {
  return std::unique_ptr<CIoData>(new CIoData(connection, kind));
}

CIoData* CIoData::FromOverlapped(platform::Overlapped* overlapped) {
  return reinterpret_cast<CIoData*>(overlapped);
}

CIoData::Outcome CIoData::Complete(uint32_t error, uint32_t bytes) {
  // Zero bytes end the stream, except for a zero-byte read, where they mean data is waiting. A
  // write with total 16 that moves 10 bytes gives kWriteMore; 6 more give kWriteFinished.
  if (error != 0 || (bytes == 0 && kind != kZeroByteRead)) return Outcome::kEndOfStream;
  done += bytes;
  if (kind == kWrite) return done >= total ? Outcome::kWriteFinished : Outcome::kWriteMore;
  return Outcome::kReadData;
}

uint32_t IssueRead(CIoData& record) {
  record.kind = record.total == 0 ? CIoData::kZeroByteRead : CIoData::kRead;
  if (record.buffer.GetLength() != record.total || record.buffer.IsShared()) {
    // With total 0 no storage is needed, so a failed SetLength is ignored.
    if (!record.buffer.SetLength(record.total) && record.total != 0) return kReadFault;
  }
  record.callBuffer = record.buffer.GetWritableData() + record.done;
  record.callLength = record.total - record.done;
  return record.connection->StartIo(record, true) ? kIoPending : kReadFault;
}

uint32_t IssueWrite(CIoData& record) {
  record.kind = CIoData::kWrite;
  record.callBuffer = const_cast<uint8_t*>(record.buffer.GetData()) + record.done;
  record.callLength = record.total - record.done;
  return record.connection->StartIo(record, false) ? kIoPending : kWriteFault;
}
