#pragma once
// CAsyncClientImpl: the transport under the server protocol. Resolves and
// connects with the client's time-out, runs one receive thread per
// connection, sends whole packets, sealed by the caller, synchronously from any thread, and
// announces each new connection (Connected) and each ended one (Closed).
//
//   class CMyClient final : public CAsyncClientImpl<CMyClient, CTcpConnection, CTcpIoData> {
//    public:
//     // Receive thread: the record's read has completed with bytes in its
//     // buffer; issue the next read on it, or return false to end the link.
//     bool OnReceive(CTcpIoData& record);
//     ~CMyClient() { Disconnect(); }   // before the hooks above go away
//   };
//   client.Connected.Add(MakeDelegate(this, &CMainFrame::OnConnected));
//   if (client.Connect(u"print.example", 10035)) client.Send(packet);
//
// Thread safety: Connect, Disconnect, IsConnected and Send may be called
// from any thread, except that Connect and Disconnect must not be called
// from a Closed or Connected handler (they join the receive thread).
// Closed usually fires on the receive thread with the connection lock held:
// its handlers only record state, signal events or post messages. Failures
// return false and leave the client disconnected; nothing throws.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/DelegateList.h"
#include "net/DelegateTypes.h"
#include "net/IoData.h"
#include "net/TcpConnection.h"
#include "net/Threading.h"
#include "platform/Event.h"
#include "platform/TcpSocket.h"
#include "platform/DataBuffer.h"
#include "platform/Strings.h"

template <typename T, typename TConnection = CTcpConnection, typename TIoData = CTcpIoData>
class CAsyncClientImpl {
 public:
  static constexpr uint32_t kDefaultTimeout = 30000;

  CAsyncClientImpl() = default;
  CAsyncClientImpl(const CAsyncClientImpl&) = delete;
  CAsyncClientImpl& operator=(const CAsyncClientImpl&) = delete;

  bool Connect(const std::u16string& host, uint16_t port) {
    platform::SocketAddress address;
    if (!platform::ResolveIPv4(Utf16ToUtf8(host), port, false, address)) return false;
    return Connect(address, sizeof(address.bytes));
  }

  bool Connect(const platform::SocketAddress& address, uint32_t length) {
    if (length != sizeof(address.bytes)) return false;
    // An existing connection is never replaced.
    if (IsConnected()) return false;
    if (m_receiveThread.HasThread()) {
      m_receiveThread.RequestStop();
      m_receiveThread.Join(platform::kInfinite);
    }
    platform::TcpSocket socket = platform::TcpSocket::Connect(address, m_timeout.load());
    if (!socket.IsOpen()) return false;
    OnConnected(TConnection::Create(socket.Release(), address));
    return true;
  }

  void Disconnect() {
    m_receiveThread.RequestStop();
    m_receiveThread.Join(platform::kInfinite);
    {
      std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
      if (m_connection) m_connection->CloseSocket();
    }
    // Signalled by OnClosed once a send still writing has let go.
    m_disconnected.Wait(platform::kInfinite);
  }

  bool IsConnected() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    return m_connection != nullptr;
  }

  bool Send(CDataBuffer& packet) {
    typename TConnection::RecordPtr record;
    {
      std::unique_lock<std::recursive_mutex> guard(m_connectionLock);
      TConnection* connection = m_connection;
      if (!connection) return false;
      // A record without waiting keeps the connection alive while we wait
      // for a permit outside the lock.
      record = connection->CreateRecord(CIoData::kWrite, 0);
      if (!record) {
        // Every permit is taken: hold the connection by the thread's own
        // record count while waiting without the lock.
        guard.unlock();
        return SendWaitingForPermit(packet);
      }
    }
    return WriteAll(*record, packet);
  }

  uint32_t GetTimeout() const { return m_timeout.load(); }
  void SetTimeout(uint32_t ms) { m_timeout.store(ms); }
  platform::Event& GetDisconnectedEvent() { return m_disconnected; }

  CDelegateList<CConnectionDelegate> Connected;
  CDelegateList<CConnectionDelegate> Closed;

 protected:
  ~CAsyncClientImpl() { Disconnect(); }

 private:
  void OnConnected(TConnection* connection) {
    std::unique_lock<std::recursive_mutex> guard(m_connectionLock);
    m_connection = connection;
    connection->SetClosedHandler(MakeDelegate(this, &CAsyncClientImpl::OnClosed));
    m_disconnected.Reset();
    typename TConnection::RecordPtr receive = connection->CreateRecord(CIoData::kZeroByteRead, platform::kInfinite);
    m_receiveThread.SetStartDelegate(MakeDelegate(this, &CAsyncClientImpl::ReceiveLoop));
    TIoData* raw = receive.release();
    m_receiveThread.ExchangeParameter(reinterpret_cast<uintptr_t>(raw));
    if (m_receiveThread.Start()) {
      guard.unlock();
      Connected.Fire(static_cast<void*>(static_cast<T*>(this)), connection);
      return;
    }
    // Without a receiver the connection ends at once: Closed, never Connected.
    m_connection = nullptr;
    typename TConnection::RecordPtr drop(raw);
  }

  uint32_t ReceiveLoop(CThreading* thread) {
    typename TConnection::RecordPtr record(reinterpret_cast<TIoData*>(thread->ExchangeParameter(0)));
    auto* connection = static_cast<TConnection*>(record->connection);
    record->done = 0;
    record->total = 0;
    bool running = IssueRead(*record) == kIoPending;
    while (running) {
      uint32_t error = 0;
      uint32_t bytes = 0;
      if (connection->WaitForResult(*record, &thread->GetStopEvent(), error, bytes) ==
          TConnection::WaitResult::kStopped) {
        break;
      }
      if (record->Complete(error, bytes) != CIoData::Outcome::kReadData) break;
      // The reassembly issues the next read, or says the link is to end.
      running = static_cast<T*>(this)->OnReceive(*record);
    }
    connection->CloseSocket();
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    if (m_connection == connection) m_connection = nullptr;
    // Usually the last count: the connection ends here and Closed fires.
    record.reset();
    return 0;
  }

  int OnClosed(void* sender, CEventArgs* /*args*/) {
    auto* connection = static_cast<TConnection*>(static_cast<CConnectionBase*>(sender));
    connection->CloseSocket();
    Closed.Fire(static_cast<void*>(static_cast<T*>(this)), connection);
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    // A new connection may already stand (made by a Closed handler's thread);
    // the event then stays as that connection set it.
    if (m_connection == nullptr || m_connection == connection) m_disconnected.Set();
    return 0;
  }

  bool SendWaitingForPermit(CDataBuffer& packet) {
    // The connection may end while we wait; hold it by a count of our own.
    TConnection* connection;
    {
      std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
      connection = m_connection;
      if (!connection) return false;
      connection->AddRecord();
    }
    typename TConnection::RecordPtr record = connection->CreateRecord(CIoData::kWrite, platform::kInfinite);
    // Our record now holds the connection; drop the extra count.
    connection->ReleaseRecord();
    return WriteAll(*record, packet);
  }

  bool WriteAll(TIoData& record, CDataBuffer& packet) {
    auto* connection = static_cast<TConnection*>(record.connection);
    record.buffer = packet;
    record.done = 0;
    record.total = packet.GetLength();
    std::lock_guard<std::mutex> sending(connection->SendLock());
    while (record.done < record.total) {
      if (IssueWrite(record) != kIoPending) return false;
      uint32_t error = 0;
      uint32_t bytes = 0;
      connection->WaitForResult(record, nullptr, error, bytes);
      const CIoData::Outcome outcome = record.Complete(error, bytes);
      if (outcome == CIoData::Outcome::kEndOfStream) return false;
    }
    return true;
  }

  std::recursive_mutex m_connectionLock;
  TConnection* m_connection = nullptr;
  std::atomic<uint32_t> m_timeout{kDefaultTimeout};
  CThreading m_receiveThread;
  platform::Event m_disconnected{platform::Event::Mode::kManualReset, true};
};
