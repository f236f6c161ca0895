#pragma once
// Copies each new event-log entry to a stream as one line ("time  text"),
// so that what the window shows also reaches a terminal, a journal or a
// script that started the daemon. User mode turns it on when
// VEXA_LOG_STDERR is set to 1 (standard error).
//
//   MirrorEventLog(frame.GetEventLog(), stderr);
//
// A failed write ends the mirror (one system-log line says so); the window's
// log is never affected. Thread safety: interface thread, like the log.
#include <cstdio>

class CEventLog;

namespace host {

// Whether the environment asks for the mirror on standard error.
bool LogMirrorRequested();
void MirrorEventLog(CEventLog& log, std::FILE* stream);

}  // namespace host
