#pragma once
// CIOCPServerImpl: the pipe server's machinery, shared by way of a template
// with the class that handles requests (T). It owns the listener, the
// completion engine with its single worker and the list of live
// connections; it reassembles requests by the one packet rule
// (CPacketReader::Examine), parses each complete one once and hands it to
// T::Dispatch, and T::OnAccepted / T::OnClosed hear of connections.
//
//   class CServer : public CIOCPServerImpl<CServer, ...> {
//     void Dispatch(TConnection* c, const pipe_protocol::Request& request,
//                   platform::PassedDescriptors& passed);
//   };
//
// Requests are read exactly: the header, then its body, never more, so a
// buffer holds one request at a time. A header whose crc does not match, a
// body that would exceed kMaxBody or is not the layout of its kind ends the
// connection without a reply (the system log says why), and so does a
// request of which part has arrived and then nothing for
// kPartialRequestTimeoutMs (bytes that arrived but wait for the busy worker
// do not count against the peer). A request of an unknown kind is passed
// over unanswered.
//
// Thread safety: Start and Stop on the owner's thread; everything else runs
// on the listener thread (Accept) or the one worker (all I/O and Dispatch).
// The lock guards only the connection list.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "intake/NamedPipeConnection.h"
#include "intake/PipeProtocol.h"
#include "net/IOCompletion.h"
#include "net/IoData.h"
#include "platform/PeerCredentials.h"
#include "platform/SystemLog.h"
#include "platform/Tick.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"
#include "serialization/Packet.h"

template <class T, class TListener, class TConnection, class TIoData>
class CIOCPServerImpl {
 public:
  // The largest request body accepted; the driver's largest is 744 bytes.
  static constexpr uint32_t kMaxBody = pipe_protocol::kMaxMessageBody;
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
  // Writes a reply on the connection: a bare header, or with the reason as
  // its body (EndDoc's outcome). A reply that cannot be sent ends the
  // connection, so that its job is discarded, not left waiting for a peer
  // that was never answered.
  void SendReply(TConnection* connection, uint32_t id, uint32_t code, const std::u16string& reason = {}) {
    auto write = TIoData::Create(connection, TIoData::kWrite);
    write->buffer = pipe_protocol::BuildReplyPacket(id, code, reason);
    write->total = write->buffer.GetLength();
    if (write->total != 0 && IssueWrite(*write) == kIoPending) {
      write.release();
      return;
    }
    End(connection, "a reply could not be sent");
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
    const CPacketReader::Result r = m_rule.Examine(record->buffer.GetData(), record->done);
    switch (r.status) {
      case CPacketReader::kBroken:
        End(connection, r.why);
        return;  // releasing the record ends the connection
      case CPacketReader::kNeedMore:
        connection->MarkPartial(platform::GetTickCount());
        record->total = record->done + r.need;
        if (IssueRead(*record) == kIoPending) record.release();
        return;
      case CPacketReader::kPacket:
        break;
    }
    connection->ClearPartial();
    // Reads never reach past this request, so whatever came beside its
    // bytes came with it.
    platform::PassedDescriptors passed = m_engine.GetPort()->TakePassed(connection->GetHandle());
    if (pipe_protocol::IsKnownCode(r.header.code)) {
      pipe_protocol::Request request;
      if (!pipe_protocol::ParseRequest(record->buffer.GetData(), record->done, request)) {
        End(connection, "a request's body is not the layout of its kind");
        return;
      }
      Derived().Dispatch(connection, request, passed);
    }
    record->done = 0;
    record->total = record->kind == TIoData::kZeroByteRead ? 0 : CPacketHeader::kSize;
    if (IssueRead(*record) == kIoPending) record.release();
  }

  // Closes a connection the server gives up on, saying why in the log.
  void End(TConnection* connection, const char* why) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "print pipe: ended a connection of uid " +
                                                               std::to_string(connection->GetPeerUid()) + ": " + why);
    connection->CloseHandle();
  }

  // The framing rule with this server's bound; the records hold the bytes.
  const CPacketReader m_rule{kMaxBody};
  TListener m_listener;
  uint32_t m_partialTimeoutMs = kPartialRequestTimeoutMs;
  CIOCompletion m_engine;
  CPipeConnectionLinks m_connections;
  uint32_t m_count = 0;
  std::mutex m_lock;
};
