#pragma once
// CQuitOnSignals: the end of the desktop session (SIGTERM from logind or
// systemd), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) end the
// interface's event loop the way its own Exit does, so that the window's
// state and the settings are saved on the way out rather than lost with a
// process that dies where it stands.
//
//   host::CQuitOnSignals quit;            // first thing: signals are held
//   QApplication app(argc, argv);
//   quit.Watch([&](int) { app.exit(0); });  // held ones act once the loop runs
//   app.exec();
//
// Thread safety: made, watched and destroyed on the thread that runs the
// Qt loop, which alone runs the callback; one at a time per process (the
// handler writes to one pipe). Programs started later get the default
// actions back at exec.
#include <functional>
#include <memory>

#include "platform/SignalPipe.h"

class QSocketNotifier;

namespace host {

class CQuitOnSignals final {
 public:
  CQuitOnSignals();
  ~CQuitOnSignals();
  CQuitOnSignals(const CQuitOnSignals&) = delete;
  CQuitOnSignals& operator=(const CQuitOnSignals&) = delete;

  // From now on the Qt loop calls quit with each signal that arrived, held
  // ones included. Needs the application object.
  void Watch(std::function<void(int signal)> quit);
  // False when the pipe or a handler could not be set up (the earlier
  // handlers are back then).
  bool IsActive() const { return m_signals.IsActive(); }

 private:
  void OnReadable();

  platform::SignalPipe m_signals;
  std::function<void(int)> m_quit;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace host
