#include "intake/NamedPipeListener.h"

#include <cstdint>

#include "platform/PeerCredentials.h"
#include "platform/SystemLog.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"

namespace {

// Between failed attempts to listen (another process holds the name): a
// pause instead of a busy loop.
constexpr uint32_t kRetryMs = 100;

}  // namespace

std::string CNamedPipeListener::SocketName(const std::u16string& pipeName) {
  static const std::u16string kPrefix = u"\\\\.\\pipe\\";
  std::u16string name = pipeName.compare(0, kPrefix.size(), kPrefix) == 0 ? pipeName.substr(kPrefix.size()) : pipeName;
  std::string narrow;
  for (char16_t c : name) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '_');
  return narrow;
}

bool CNamedPipeListener::Start(const std::u16string& pipeName) {
  m_pipeName = pipeName;
  m_thread.SetStartDelegate(MakeDelegate(this, &CNamedPipeListener::ListenLoop));
  return m_thread.Start();
}

void CNamedPipeListener::Stop() {
  m_thread.RequestStop();
  m_thread.Join(platform::kInfinite);
}

uint32_t CNamedPipeListener::ListenLoop(CThreading* thread) {
  const std::string name = SocketName(m_pipeName);
  platform::Event& stop = thread->GetStopEvent();
  platform::UnixSocket server;
  while (!stop.IsSignalled()) {
    if (!server.IsOpen()) {
      server = platform::UnixSocket::Listen(name);
      if (!server.IsOpen()) {
        stop.Wait(kRetryMs);
        continue;
      }
    }
    platform::WaitItem items[] = {platform::WaitItem::For(stop), platform::WaitItem::Readable(server.Fd())};
    if (platform::WaitAny(items, 2, platform::kInfinite) != 1) continue;
    platform::UnixSocket client = server.Accept();
    if (!client.IsOpen()) continue;
    const auto peer = platform::GetPeerCredentials(client.Fd());
    if (!peer || !platform::IsTrustedPrintPeer(*peer)) {
      platform::WriteSystemLog(platform::LogLevel::kWarning,
                               "print pipe: refused a connection from uid " +
                                   (peer ? std::to_string(peer->uid) : std::string("unknown")));
      continue;  // closed by the socket's destructor, unanswered
    }
    if (m_accept) m_accept(reinterpret_cast<void*>(static_cast<intptr_t>(client.Release())), 0);
  }
  return 0;
}
