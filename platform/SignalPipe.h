#pragma once
// SignalPipe: turns the signals that end a program politely (SIGTERM,
// SIGINT, SIGHUP) into bytes on a pipe that an event loop can watch, so
// that the loop, not the handler, decides what to do. While the object
// lives, those signals no longer kill the process; signals that arrive
// before anyone watches are held in the pipe.
//
//   platform::SignalPipe signals;               // first thing in main
//   if (signals.IsActive()) loop.WatchReadable(signals.ReadFd(), [&] {
//     if (int s = signals.TakeSignal()) loop.Quit(s);
//   });
//
// One active object per process (the handler writes to one pipe); a second
// stays inactive. Programs started later get the default actions back at
// exec. Made and destroyed on one thread; TakeSignal on the watching thread.
#include <signal.h>

#include <string>

#include "platform/UniqueFd.h"

namespace platform {

class SignalPipe final {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // False when the pipe or a handler could not be set up (the earlier
  // handlers are back then; Why says what failed) or another is active
  // (Why empty).
  bool IsActive() const { return m_active; }
  const std::string& Why() const { return m_why; }
  // Readable when a signal arrived.
  int ReadFd() const { return m_read.Get(); }
  // Drains the pipe: the last signal that arrived, 0 when none did.
  int TakeSignal();

 private:
  void Restore();

  UniqueFd m_read;
  UniqueFd m_write;
  struct sigaction m_old[3] = {};
  int m_installed = 0;  // handlers set so far, in the order of the signals
  bool m_active = false;
  std::string m_why;
};

}  // namespace platform
