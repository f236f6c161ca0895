#pragma once
// Installs the interface thread's event processing as the message pump of
// server commands, so that a command waiting on this thread in 100 ms steps
// keeps the windows painting and a Cancel button working.
//
//   InstallInterfaceMessagePump();   // once, on the interface thread
//
// Thread safety: call on the interface thread; other threads keep no pump.
void InstallInterfaceMessagePump();
