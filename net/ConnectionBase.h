#pragma once
// CConnectionBase: what the pipe and TCP connections share. A connection
// lives exactly as long as its operation records: each CIoData holds one
// count, and releasing the last one closes the handle, runs the closed
// handler once (sender: the connection, an empty CEventArgs) and frees the
// connection. The read record re-armed after every message is what keeps an
// idle connection alive.
//
// Connections are created with new by their server or client and own
// themselves from their first record on; create that record at once.
//
// Thread safety: AddRecord, ReleaseRecord and CloseHandle may be called from
// any thread. The closed handler runs on the thread that drops the last
// count, with whatever locks that thread holds.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/EventArgs.h"
#include "net/IoData.h"

namespace platform {
class CompletionPort;
}

class CConnectionBase {
 public:
  explicit CConnectionBase(int handle);
  CConnectionBase(const CConnectionBase&) = delete;
  CConnectionBase& operator=(const CConnectionBase&) = delete;

  void SetClosedHandler(const CEventHandler& handler);
  void AddRecord();
  void ReleaseRecord();
  int32_t GetRecordCount() const { return m_records.load(); }

  int GetHandle() const { return m_handle.load(); }
  // Closes the handle once; pending operations complete as aborted. True for
  // the call that closed it.
  bool CloseHandle();

  // Where overlapped operations of this connection are performed.
  void SetPort(platform::CompletionPort* port) { m_port = port; }
  platform::CompletionPort* GetPort() const { return m_port; }

  // Starts the record's system call (callBuffer, callLength) on the handle.
  virtual bool StartIo(CIoData& record, bool read);

 protected:
  virtual ~CConnectionBase();
  std::mutex& GetLock() { return m_lock; }

 private:
  CEventHandler m_closed;
  std::mutex m_lock;
  std::mutex m_handleLock;  // orders CloseHandle against a starting operation
  std::atomic<int32_t> m_records{0};
  std::atomic<int> m_handle;
  platform::CompletionPort* m_port = nullptr;
};
