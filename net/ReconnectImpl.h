#pragma once
// CReconnectImpl: keeps the server link up. Once armed with the server's
// address, a reconnect thread connects again whenever the connection ends,
// until StopReconnect. It restores only the TCP connection; logging in again
// is the owner's reaction to Connected.
//
//   class CMyClient final : public CReconnectImpl<CMyClient> { ... };
//   client.StartReconnect(u"print.example", 10035);   // first pass at once
//   ...
//   client.StopReconnect();                            // then Disconnect
//
// Failed attempts are spaced: the wait starts at 500 ms and doubles to at
// most 30 s, and returns to 500 ms after a successful connect, so that a
// refused port neither burns a core nor floods the server. StopReconnect
// ends a wait at once; an attempt in its connect wait runs to its end
// (at most the client's time-out).
//
// Thread safety: StartReconnect and StopReconnect may be called from any
// thread except from a Connected or Closed handler (StopReconnect joins the
// reconnect thread). Connected fires on the reconnect thread after every
// reconnection. The final class calls StopReconnect in its destructor.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "net/AsyncClientImpl.h"
#include "net/TcpConnection.h"
#include "net/Threading.h"
#include "platform/Event.h"
#include "platform/TcpSocket.h"
#include "platform/Wait.h"
#include "platform/Strings.h"

template <typename T, typename TConnection = CTcpConnection>
class CReconnectImpl : public CAsyncClientImpl<T, TConnection, CTcpIoData> {
 public:
  static constexpr uint32_t kFirstRetryDelay = 500;
  static constexpr uint32_t kLastRetryDelay = 30000;

  bool StartReconnect(const std::u16string& host, uint16_t port) {
    platform::SocketAddress address;
    if (!platform::ResolveIPv4(Utf16ToUtf8(host), port, true, address)) return false;
    return StartReconnect(address, sizeof(address.bytes));
  }

  bool StartReconnect(const platform::SocketAddress& address, uint32_t length) {
    if (length != sizeof(address.bytes)) return false;
    if (m_reconnectThread.GetState() == CThreading::kStateRunning) return false;
    this->Closed.Add(MakeDelegate(this, &CReconnectImpl::OnLinkLost));
    m_serverAddress = address;
    m_reconnectThread.SetStartDelegate(MakeDelegate(this, &CReconnectImpl::ReconnectLoop));
    if (m_reconnectThread.Start()) return true;
    this->Closed.Remove(MakeDelegate(this, &CReconnectImpl::OnLinkLost));
    return false;
  }

  void StopReconnect() {
    if (m_reconnectThread.GetState() == CThreading::kStateIdle) return;
    this->Closed.Remove(MakeDelegate(this, &CReconnectImpl::OnLinkLost));
    m_reconnectThread.RequestStop();
    m_reconnectThread.Join(platform::kInfinite);
  }

  // Spacing of failed attempts; the defaults above unless a test shortens them.
  void SetRetryDelays(uint32_t firstMs, uint32_t lastMs) {
    m_firstDelay = firstMs;
    m_lastDelay = std::max(firstMs, lastMs);
  }
  // Between StartReconnect and StopReconnect: the thread keeps the link up.
  bool IsReconnecting() const { return m_reconnectThread.GetState() == CThreading::kStateRunning; }
  // Connect attempts made by the reconnect thread so far.
  uint32_t GetReconnectAttempts() const { return m_attempts.load(); }

 protected:
  CReconnectImpl() = default;
  ~CReconnectImpl() { StopReconnect(); }

 private:
  int OnLinkLost(void* /*sender*/, CTcpConnection* /*connection*/) {
    m_reconnectEvent.Set();
    return 0;
  }

  uint32_t ReconnectLoop(CThreading* thread) {
    m_reconnectEvent.Set();  // the first pass runs at once
    uint32_t wait = platform::kInfinite;
    uint32_t delay = m_firstDelay.load();
    for (;;) {
      platform::WaitItem items[] = {platform::WaitItem::For(thread->GetStopEvent()),
                                    platform::WaitItem::For(m_reconnectEvent)};
      const int which = platform::WaitAny(items, 2, wait);
      if (which == 0) return 0;
      if (which != 1 && which != platform::kWaitTimeout) return static_cast<uint32_t>(errno);
      m_reconnectEvent.Reset();
      if (Attempt()) {
        wait = platform::kInfinite;
        delay = m_firstDelay.load();
      } else {
        wait = delay;
        delay = std::min(delay * 2, m_lastDelay.load());
      }
    }
  }

  bool Attempt() {
    if (this->IsConnected()) return true;
    m_attempts.fetch_add(1);
    this->Connect(m_serverAddress, sizeof(m_serverAddress.bytes));
    return this->IsConnected();
  }

  CThreading m_reconnectThread;
  platform::Event m_reconnectEvent{platform::Event::Mode::kAutoReset};
  platform::SocketAddress m_serverAddress;
  std::atomic<uint32_t> m_firstDelay{kFirstRetryDelay};
  std::atomic<uint32_t> m_lastDelay{kLastRetryDelay};
  std::atomic<uint32_t> m_attempts{0};
};
