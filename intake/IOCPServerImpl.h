#pragma once
// CIOCPServerImpl: the pipe server's machinery, shared by way of a template
// with the class that handles requests (T). It owns the listener, the
// completion engine with its single worker and the list of live
// connections; it reassembles requests and hands each complete one to
// T::Dispatch, and T::OnAccepted / T::OnClosed hear of connections.
//
//   class CServer : public CIOCPServerImpl<CServer, ...> {
//     bool Dispatch(TConnection* c, const CDataBuffer& request);  // false ends c
//   };
//
// Requests are read exactly: the header, then its body, never more, so a
// buffer holds one request at a time. A header whose crc does not match, or
// whose body would exceed kMaxBody, ends the connection without a reply, and
// so does a request of which part has arrived and then nothing for
// kPartialRequestTimeoutMs (bytes that arrived but wait for the busy worker
// do not count against the peer).
//
// Thread safety: Start and Stop on the owner's thread; everything else runs
// on the listener thread (Accept) or the one worker (all I/O and Dispatch).
// The lock guards only the connection list.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "intake/NamedPipeConnection.h"
#include "net/IOCompletion.h"
#include "net/IoData.h"
#include "platform/PeerCredentials.h"
#include "platform/SystemLog.h"
#include "platform/Tick.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"
#include "serialization/PacketHeader.h"

template <class T, class TListener, class TConnection, class TIoData>
class CIOCPServerImpl {
 public:
  // The largest request body accepted; the driver's largest is 744 bytes.
  static constexpr uint32_t kMaxBody = 64 * 1024;
  // A client sends each request whole at once; one that stops half-way for
  // this long is broken or hostile and holds a connection for nothing.
  static constexpr uint32_t kPartialRequestTimeoutMs = 30 * 1000;

  CIOCPServerImpl() {
    m_engine.SetCompletionHandler(MakeDelegate(this, &CIOCPServerImpl::OnCompletion));
    m_listener.SetAcceptHandler(MakeDelegate(this, &CIOCPServerImpl::Accept));
    SetPartialRequestTimeout(kPartialRequestTimeoutMs);
  }
  CIOCPServerImpl(const CIOCPServerImpl&) = delete;
  CIOCPServerImpl& operator=(const CIOCPServerImpl&) = delete;
  ~CIOCPServerImpl() { Stop(); }

  bool Start(const std::u16string& pipeName) {
    if (!m_engine.Create() || !m_engine.StartWorkers(1) || !m_listener.Start(pipeName)) {
      Stop();
      return false;
    }
    return true;
  }

  void Stop() {
    m_listener.Stop();
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Their pending reads then complete as aborted, which releases the
      // records and so destroys the connections.
      for (CPipeConnectionLinks* l = m_connections.next; l != &m_connections; l = l->next) {
        static_cast<TConnection*>(l)->CloseHandle();
      }
    }
    while (GetConnectionCount() != 0) platform::SleepMs(100);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_connections.next = m_connections.previous = &m_connections;
      m_count = 0;
    }
    m_engine.Shutdown();
  }

  uint32_t GetConnectionCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
  }

  // Before Start; tests shorten it.
  void SetPartialRequestTimeout(uint32_t ms) {
    m_partialTimeoutMs = ms;
    m_listener.SetTickHandler(MakeDelegate(this, &CIOCPServerImpl::CloseStalled), ms / 4 < 1000 ? ms / 4 + 1 : 1000);
  }
  TListener& GetListener() { return m_listener; }

 protected:
  // Writes a bare header reply (length 0) on the connection.
  void SendReply(TConnection* connection, uint32_t id, uint32_t code) {
    auto write = TIoData::Create(connection, TIoData::kWrite);
    CPacketHeader reply{id, code, 0, 0};
    reply.Seal();
    uint8_t* bytes = write->buffer.SetLength(CPacketHeader::kSize);
    if (!bytes) return;
    reply.Store(bytes);
    write->total = CPacketHeader::kSize;
    if (IssueWrite(*write) == kIoPending) write.release();
  }

 private:
  T& Derived() { return static_cast<T&>(*this); }

  void* Accept(void* handle, int flag) {
    if (flag != 0) return reinterpret_cast<void*>(-1);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    const auto peer = platform::GetPeerCredentials(fd);
    auto* connection = new TConnection(fd, peer ? peer->uid : static_cast<uid_t>(-1));
    connection->SetClosedHandler(MakeDelegate(this, &CIOCPServerImpl::OnConnectionClosed));
    connection->SetPort(m_engine.GetPort());
    {
      std::lock_guard<std::mutex> guard(m_lock);
      connection->next = &m_connections;
      connection->previous = m_connections.previous;
      m_connections.previous->next = connection;
      m_connections.previous = connection;
      ++m_count;
    }
    // The first record owns the connection: releasing it unlinks and frees
    // the connection through OnConnectionClosed.
    auto read = TIoData::Create(connection, TIoData::kZeroByteRead);
    if (!m_engine.Associate(fd, reinterpret_cast<uintptr_t>(connection))) return nullptr;
    read->done = read->total = 0;
    if (IssueRead(*read) != kIoPending) return nullptr;
    read.release();
    Derived().OnAccepted(connection);
    return connection;
  }

  int OnConnectionClosed(void* sender, CEventArgs*) {
    auto* connection = static_cast<TConnection*>(static_cast<CConnectionBase*>(sender));
    Derived().OnClosed(connection);
    std::lock_guard<std::mutex> guard(m_lock);
    connection->previous->next = connection->next;
    connection->next->previous = connection->previous;
    connection->next = connection->previous = connection;
    --m_count;
    return 0;
  }

  int OnCompletion(uint32_t error, uint32_t bytes, uintptr_t, platform::Overlapped* overlapped) {
    std::unique_ptr<TIoData> record(TIoData::FromOverlapped(overlapped));
    switch (record->Complete(error, bytes)) {
      case TIoData::Outcome::kWriteFinished:
      case TIoData::Outcome::kEndOfStream:
        return 0;  // released here
      case TIoData::Outcome::kWriteMore:
        if (IssueWrite(*record) == kIoPending) record.release();
        return 0;
      case TIoData::Outcome::kReadData:
        Reassemble(std::move(record));
        return 0;
    }
    return 0;
  }

  // Listener thread, every tick.
  int CloseStalled() {
    const uint32_t now = platform::GetTickCount();
    std::lock_guard<std::mutex> guard(m_lock);
    for (CPipeConnectionLinks* l = m_connections.next; l != &m_connections; l = l->next) {
      auto* connection = static_cast<TConnection*>(l);
      if (connection->IsStalled(now, m_partialTimeoutMs) && platform::UnreadBytes(connection->GetHandle()) == 0) {
        platform::WriteSystemLog(platform::LogLevel::kWarning,
                                 "print pipe: closed a connection of uid " + std::to_string(connection->GetPeerUid()) +
                                     " that stopped sending in the middle of a request");
        connection->CloseHandle();
      }
    }
    return 0;
  }

  void Reassemble(std::unique_ptr<TIoData> record) {
    auto* connection = static_cast<TConnection*>(record->connection);
    if (record->done < CPacketHeader::kSize || record->done < CPacketHeader::kSize + Load(*record).length) {
      connection->MarkPartial(platform::GetTickCount());
    }
    if (record->done < CPacketHeader::kSize) {
      record->total = CPacketHeader::kSize;
      if (IssueRead(*record) == kIoPending) record.release();
      return;
    }
    const CPacketHeader header = CPacketHeader::Load(record->buffer.GetData());
    if (!header.IsSealed() || header.length > kMaxBody) return;  // ends the connection
    const uint32_t need = static_cast<uint32_t>(CPacketHeader::kSize) + header.length;
    if (record->done < need) {
      record->total = need;
      if (IssueRead(*record) == kIoPending) record.release();
      return;
    }
    connection->ClearPartial();
    const CDataBuffer request = record->buffer;  // counted copy
    if (!Derived().Dispatch(connection, request)) return;  // malformed: ends the connection
    record->done = 0;
    record->total = record->kind == TIoData::kZeroByteRead ? 0 : CPacketHeader::kSize;
    if (IssueRead(*record) == kIoPending) record.release();
  }

  static CPacketHeader Load(const TIoData& record) { return CPacketHeader::Load(record.buffer.GetData()); }

  TListener m_listener;
  uint32_t m_partialTimeoutMs = kPartialRequestTimeoutMs;
  CIOCompletion m_engine;
  CPipeConnectionLinks m_connections;
  uint32_t m_count = 0;
  std::mutex m_lock;
};
