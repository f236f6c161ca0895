/*
 * Runs one background thread that owns the listening socket of this user's print pipe and passes
 * accepted clients on as raw descriptors. The loop first takes the address, retrying while that
 * fails, then waits for a client or the stop event, using the wait's time-out to run the tick
 * handler. A client reaches the accept handler after its credentials have been checked. The
 * handlers must be set before Start, since the thread reads them without a lock.
 */
#include "intake/NamedPipeListener.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "intake/PipeProtocol.h"
#include "platform/PeerCredentials.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemLog.h"
#include "platform/Tick.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"

// The prefix must match exactly, case included. "\\.\pipe\Jobs" gives "Jobs", and "Büro" gives
// "B_ro", with one underscore for each UTF-16 unit outside ASCII.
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

void CNamedPipeListener::Report(const std::string& problem) {
  platform::WriteSystemLog(platform::LogLevel::kError, problem);
  if (m_problem) m_problem(problem);
}

void CNamedPipeListener::Refuse(long uid) {
  if (uid < 0) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "print pipe: refused a peer whose user is unknown");
    return;
  }
  if (auto line = m_refusals.Note(static_cast<uid_t>(uid), platform::GetTickCount())) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, *line);
  }
}

uint32_t CNamedPipeListener::ListenLoop(CThreading* thread) {
  const std::string address = pipe_protocol::PipeAddress(SocketName(m_pipeName), platform::EffectiveUser());
  platform::Event& stop = thread->GetStopEvent();
  platform::UnixSocket server;
  bool reported = false;
  uint32_t backoffMs = 0;
  uint32_t lastTick = platform::GetTickCount();
  auto tick = [&] {
    // Unsigned subtraction keeps the period right when the 32-bit tick wraps: from 0xFFFFFF00 to
    // 0x00000100 is 512 ms.
    if (m_tick && platform::GetTickCount() - lastTick >= m_tickMs) {
      lastTick = platform::GetTickCount();
      m_tick();
    }
  };
  while (!stop.IsSignalled()) {
    if (!server.IsOpen()) {
      server = platform::UnixSocket::Listen(address);
      if (!server.IsOpen()) {
        if (!reported) {
          // Whoever holds the address would receive the users' pages, were
          // the plug-in not checking; say who it is.
          const int error = errno;
          // The error was saved first because this connect can overwrite errno. A negative uid
          // means no holder could be identified, and the saved error goes into the report instead.
          platform::UnixSocket holder = platform::UnixSocket::Connect(address, 0);
          const long uid = holder.PeerUid();
          Report("the print pipe " + address + " cannot be opened: " +
                 (uid >= 0 ? "it is held by another process of uid " + std::to_string(uid)
                           : std::string(std::strerror(error))) +
                 "; printing to this user's daemon is not possible until it is free");
          reported = true;
        }
        tick();
        stop.Wait(kRetryMs);
        continue;
      }
      if (reported) platform::WriteSystemLog(platform::LogLevel::kInfo, "the print pipe " + address + " is open now");
      reported = false;
    }
    platform::WaitItem items[] = {platform::WaitItem::For(stop), platform::WaitItem::Readable(server.Fd())};
    const int ready = platform::WaitAny(items, 2, m_tick ? m_tickMs : platform::kInfinite);
    tick();
    // Index 1 is the listening socket. Any other result, such as a time-out or the stop event,
    // goes back to the loop's test.
    if (ready != 1) continue;
    platform::UnixSocket client = server.Accept();
    if (!client.IsOpen()) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The waiting client stays queued; retrying at once would spin on
        // the readable listener until a descriptor frees up.
        if (backoffMs == 0) {
          platform::WriteSystemLog(platform::LogLevel::kWarning,
                                   "print pipe: out of descriptors; new connections wait");
        }
        // Grows 10, 20, 40, 80, 160, 320, then 500 ms, and starts over once an accept succeeds.
        // The pause waits on the stop event, so Stop can cut it short.
        backoffMs = backoffMs == 0 ? kFirstBackoffMs : std::min(backoffMs * 2, kMaxBackoffMs);
        stop.Wait(backoffMs);
      }
      continue;
    }
    backoffMs = 0;
    const auto peer = platform::GetPeerCredentials(client.Fd());
    if (!peer || !platform::IsTrustedPrintPeer(*peer)) {
      Refuse(peer ? static_cast<long>(peer->uid) : -1);
      continue;  // closed by the socket's destructor, unanswered
    }
    // Release gives up the descriptor, so from here on closing it is the accept handler's duty.
    if (m_accept) m_accept(reinterpret_cast<void*>(static_cast<intptr_t>(client.Release())), 0);
  }
  return 0;
}
