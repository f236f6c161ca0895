#pragma once
// CNamedPipeListener: the thread that waits for the driver plug-in to
// connect to the daemon's pipe, and hands every accepted connection to the
// accept handler with (handle, 0).
//
// The pipe "\\.\pipe\NAME" is the abstract Unix socket NAME. Peers other
// than root, the daemon's own user and the spooler's account are closed at
// once, unanswered, and reported to the system log.
//
// Thread safety: Start and Stop from the owner's thread; the accept handler
// runs on the listener thread. Stop wakes a listener waiting for a client.
#include <string>

#include "net/DelegateTypes.h"
#include "net/Threading.h"

class CNamedPipeListener final {
 public:
  CNamedPipeListener() = default;
  CNamedPipeListener(const CNamedPipeListener&) = delete;
  CNamedPipeListener& operator=(const CNamedPipeListener&) = delete;

  void SetAcceptHandler(const CAcceptConnectionDelegate& handler) { m_accept = handler; }
  // Stores the name and starts the listen loop; false when no thread starts.
  bool Start(const std::u16string& pipeName);
  // Ends the loop and waits for the thread.
  void Stop();
  bool IsRunning() const { return m_thread.HasThread(); }

  // "\\.\pipe\NAME" -> "NAME"; any other text is taken as the name itself.
  static std::string SocketName(const std::u16string& pipeName);

 private:
  uint32_t ListenLoop(CThreading* thread);

  CAcceptConnectionDelegate m_accept;
  CThreading m_thread;
  std::u16string m_pipeName;
};
