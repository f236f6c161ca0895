#include "net/ConnectionBase.h"

#include "platform/CompletionPort.h"
#include "platform/UniqueFd.h"

CConnectionBase::CConnectionBase(int handle) : m_handle(handle) {}

CConnectionBase::~CConnectionBase() = default;

void CConnectionBase::SetClosedHandler(const CEventHandler& handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_closed = handler;
}

void CConnectionBase::AddRecord() { m_records.fetch_add(1, std::memory_order_relaxed); }

void CConnectionBase::ReleaseRecord() {
  if (m_records.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  CloseHandle();
  CEventHandler closed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    closed = std::move(m_closed);
  }
  CEventArgs empty;
  if (closed) closed(this, &empty);
  closed.Reset();
  // The records owned the connection; the last one is gone.
  delete this;
}

bool CConnectionBase::CloseHandle() {
  std::lock_guard<std::mutex> guard(m_handleLock);
  const int old = m_handle.exchange(-1);
  if (old < 0) return false;
  if (m_port) m_port->Cancel(old);
  platform::UniqueFd closing(old);  // closed as it goes out of scope
  return true;
}

bool CConnectionBase::StartIo(CIoData& record, bool read) {
  // Under the handle lock, so that a descriptor number closed and reused
  // meanwhile is never the one operated on.
  std::lock_guard<std::mutex> guard(m_handleLock);
  const int fd = m_handle.load();
  if (fd < 0 || !m_port) return false;
  const int rc = read ? m_port->StartRead(fd, record.callBuffer, record.callLength, &record.overlapped)
                      : m_port->StartWrite(fd, record.callBuffer, record.callLength, &record.overlapped);
  return rc == 0;
}
