#pragma once
// The hook through which a thread that waits for the server keeps its
// message queue drained. The interface thread installs its event
// processing once; on every other thread PumpMessages does nothing.
//
//   SetThreadMessagePump([] { QCoreApplication::processEvents(); });   // UI thread
//   PumpMessages();   // between two 100 ms wait steps
//
// Thread safety: the hook is per thread; each thread sets and runs its own.
#include <functional>

void SetThreadMessagePump(std::function<void()> pump);
void PumpMessages();
