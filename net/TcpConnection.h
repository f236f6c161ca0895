#pragma once
// CTcpConnection: the one socket of the server link, with its remote
// address and a limit of eight live operation records. Built on the counted
// connection: every record holds one count, and the last release closes the
// socket, runs the closed handler once and frees the connection.
//
//   CTcpConnection* c = CTcpConnection::Create(socket.Release(), address);
//   CTcpConnection::RecordPtr rec = c->CreateRecord(CIoData::kWrite, platform::kInfinite);
//   rec->total = n;
//   if (IssueWrite(*rec) == kIoPending) c->WaitForResult(*rec, nullptr, error, bytes);
//   rec.reset();                       // permit back, count down, maybe the end
//
// This is a blocking socket with a stop event, not an overlapped one: no
// completion port stands under it and nothing runs in the background.
// Issuing a record only checks that the socket is open; the call itself is
// made by the thread that then waits in WaitForResult, when the socket is
// ready. The receive thread waits together with its stop event; CloseSocket
// wakes every waiter, which then sees the operation aborted.
//
// Thread safety: every method may be called from any thread. One lock guards
// the descriptor (shared by calls, exclusive for CloseSocket), and sends go
// one at a time through SendLock so that the packets of two senders never
// interleave on the stream. The closed handler runs on the thread that drops
// the last record.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <shared_mutex>

#include "net/ConnectionBase.h"
#include "net/DelegateTypes.h"
#include "net/IoData.h"
#include "platform/Event.h"
#include "platform/TcpSocket.h"

using CTcpIoData = CIoData;

class CTcpConnection final : public CConnectionBase {
 public:
  using CConnectionDelegate = ::CConnectionDelegate;
  static constexpr int kMaxOperations = 8;
  // A read that finds nothing keeps trying this long before it sleeps: the
  // next answer of an exchange usually comes within one round trip, and a
  // woken thread costs as much as the round trip itself.
  static constexpr uint32_t kReadSpinMicroseconds = 200;

  // Returns the permit and the count of a record, in that order.
  struct RecordDeleter {
    void operator()(CTcpIoData* record) const;
  };
  using RecordPtr = std::unique_ptr<CTcpIoData, RecordDeleter>;

  enum class WaitResult { kCompleted, kStopped };

  // Takes ownership of a connected socket. The connection frees itself with
  // its last record: give it one at once.
  static CTcpConnection* Create(int socket, const platform::SocketAddress& remote);

  // Null when no permit could be had within waitMs.
  RecordPtr CreateRecord(CIoData::Kind kind, uint32_t waitMs);
  // Shuts the socket down and closes it, once; wakes every waiter.
  void CloseSocket();

  // Performs the operation issued on record, waiting until the socket is
  // ready, the socket is closed, or stop (may be null) is signalled.
  // kCompleted fills bytes and error, in the design's numbers only: 0,
  // kErrorOperationAborted once closed, kReadFault or kWriteFault when the
  // system call failed (its errno is kept by GetLastSystemError).
  WaitResult WaitForResult(CTcpIoData& record, platform::Event* stop, uint32_t& error, uint32_t& bytes);

  std::mutex& SendLock() { return m_sendLock; }
  const platform::SocketAddress& GetRemoteAddress() const { return m_remote; }
  // The errno of the last failed system call on this socket, 0 when none.
  int GetLastSystemError() const { return m_lastSystemError.load(); }

  bool StartIo(CIoData& record, bool read) override;

 private:
  CTcpConnection(int socket, const platform::SocketAddress& remote);
  ~CTcpConnection() override;

  std::counting_semaphore<kMaxOperations> m_operations{kMaxOperations};
  platform::Event m_closedEvent{platform::Event::Mode::kManualReset};
  // Shared by system calls, exclusive for CloseSocket: a call never meets a
  // closed (and perhaps reused) descriptor, and readers never wait for senders.
  std::shared_mutex m_ioLock;
  std::mutex m_sendLock;  // one packet on the stream at a time
  std::atomic<int> m_lastSystemError{0};
  platform::SocketAddress m_remote;
};
