#pragma once
// CIoData: the record of one overlapped read or write, shared by the pipe
// and TCP connections (CNamedPipeIoData and CTcpIoData have this layout).
// The port hands back the record's address, which is its first field.
//
//   auto rec = CIoData::Create(connection, CIoData::kRead);   // counts on the connection
//   rec->total = 16;
//   if (IssueRead(*rec) == kIoPending) rec.release();   // the pending operation owns it now
//   ...                                                  // on completion:
//   std::unique_ptr<CIoData> rec(CIoData::FromOverlapped(overlapped));
//   switch (rec->Complete(error, bytes)) { ... }         // destroying rec releases it
//
// Every record holds one count on its connection; destroying the last
// record destroys the connection (CConnectionBase).
//
// Thread safety: a record is used by one thread at a time and is never
// issued twice at once.
#include <cstdint>
#include <memory>

#include "platform/CompletionPort.h"
#include "platform/DataBuffer.h"

class CConnectionBase;

// Status values of IssueRead / IssueWrite and the error field of a TCP
// completion: the design's numbers, our own constants, never an errno.
// (platform::kErrorOperationAborted, 995, is the fourth.)
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kReadFault = platform::kErrorReadFault;
inline constexpr uint32_t kWriteFault = platform::kErrorWriteFault;

struct CIoData {
  enum Kind : uint32_t { kWrite = 0, kRead = 1, kZeroByteRead = 2 };
  // What a finished operation means for its owner.
  enum class Outcome {
    kWriteFinished,  // all bytes written: release the record
    kWriteMore,      // issue the rest with IssueWrite
    kReadData,       // bytes arrived (or data is waiting): hand to the reassembly
    kEndOfStream,    // an error, or 0 bytes where bytes were due: release
  };

  static std::unique_ptr<CIoData> Create(CConnectionBase* connection, Kind kind);
  static CIoData* FromOverlapped(platform::Overlapped* overlapped);

  CIoData(const CIoData&) = delete;
  CIoData& operator=(const CIoData&) = delete;
  ~CIoData();

  // Applies the completion rules: advances done and says what follows.
  Outcome Complete(uint32_t error, uint32_t bytes);

  platform::Overlapped overlapped;  // first, so that its address is the record's
  CDataBuffer buffer;
  uint32_t done = 0;
  uint32_t total = 0;
  uint32_t kind;
  CConnectionBase* connection;
  uint32_t callLength = 0;
  uint8_t* callBuffer = nullptr;

 private:
  CIoData(CConnectionBase* owner, Kind k);
};

// Starts a read of total - done bytes at offset done (total 0: wait for data).
uint32_t IssueRead(CIoData& record);
// Starts a write of total - done bytes from offset done.
uint32_t IssueWrite(CIoData& record);
