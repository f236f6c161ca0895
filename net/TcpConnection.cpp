#include "net/TcpConnection.h"

#include <chrono>
#include <thread>

#include "platform/Wait.h"

CTcpConnection::CTcpConnection(int socket, const platform::SocketAddress& remote)
    : CConnectionBase(socket), m_remote(remote) {}

CTcpConnection::~CTcpConnection() = default;

CTcpConnection* CTcpConnection::Create(int socket, const platform::SocketAddress& remote) {
  // Owned by its records from the first one on (see CConnectionBase).
  return new CTcpConnection(socket, remote);
}

void CTcpConnection::RecordDeleter::operator()(CTcpIoData* record) const {
  auto* connection = static_cast<CTcpConnection*>(record->connection);
  record->buffer.Empty();
  // The permit goes back before the count, which may free the semaphore.
  connection->m_operations.release();
  std::unique_ptr<CTcpIoData> owned(record);
}

CTcpConnection::RecordPtr CTcpConnection::CreateRecord(CIoData::Kind kind, uint32_t waitMs) {
  if (waitMs == platform::kInfinite) {
    m_operations.acquire();
  } else if (!m_operations.try_acquire_for(std::chrono::milliseconds(waitMs))) {
    return nullptr;
  }
  return RecordPtr(CTcpIoData::Create(this, kind).release());
}

void CTcpConnection::CloseSocket() {
  std::unique_lock<std::shared_mutex> guard(m_ioLock);
  // The event first: a waiter polling the old descriptor number must wake
  // even if the number is reused at once.
  m_closedEvent.Set();
  const int fd = GetHandle();
  if (fd >= 0) platform::SocketShutdown(fd);
  CloseHandle();
}

bool CTcpConnection::StartIo(CIoData& /*record*/, bool /*read*/) {
  // Nothing starts here: WaitForResult makes the call. An issue on a closed
  // socket fails at once, as an overlapped one would.
  std::shared_lock<std::shared_mutex> guard(m_ioLock);
  return GetHandle() >= 0;
}

CTcpConnection::WaitResult CTcpConnection::WaitForResult(CTcpIoData& record, platform::Event* stop,
                                                         uint32_t& error, uint32_t& bytes) {
  const bool read = record.kind != CIoData::kWrite;
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kReadSpinMicroseconds);
  for (;;) {
    int fd;
    {
      std::shared_lock<std::shared_mutex> guard(m_ioLock);
      fd = GetHandle();
      if (fd < 0) {
        error = platform::kErrorOperationAborted;
        bytes = 0;
        return WaitResult::kCompleted;
      }
      int e = 0;
      ssize_t n;
      if (record.kind == CIoData::kZeroByteRead) {
        n = platform::SocketPeek(fd, e);
      } else if (read) {
        n = platform::SocketReceive(fd, record.callBuffer, record.callLength, e);
      } else {
        n = platform::SocketSend(fd, record.callBuffer, record.callLength, e);
      }
      if (n >= 0 || e != platform::kWouldBlock) {
        if (n < 0) m_lastSystemError.store(e);
        error = n >= 0 ? 0 : read ? kReadFault : kWriteFault;
        bytes = n >= 0 ? static_cast<uint32_t>(n) : 0;
        return WaitResult::kCompleted;
      }
    }
    // The stop event is looked at once the spin is over (at most its length later).
    if (read && std::chrono::steady_clock::now() < spinEnd) {
      std::this_thread::yield();
      continue;
    }
    platform::WaitItem items[3];
    size_t count = 0;
    if (stop) items[count++] = platform::WaitItem::For(*stop);
    const size_t closedIndex = count;
    items[count++] = platform::WaitItem::For(m_closedEvent);
    items[count++] = read ? platform::WaitItem::Readable(fd) : platform::WaitItem::Writable(fd);
    const int which = platform::WaitAny(items, count, platform::kInfinite);
    if (stop && which == 0) return WaitResult::kStopped;
    if (which == platform::kWaitFailed || which == static_cast<int>(closedIndex)) {
      error = platform::kErrorOperationAborted;
      bytes = 0;
      return WaitResult::kCompleted;
    }
  }
}
