#pragma once
// CNamedPipeServerImpl: the pipe server with its two events, raised with the
// server as sender when a connection is accepted (listener thread) and when
// one has ended (whichever thread released its last record).
#include "intake/IOCPServerImpl.h"
#include "intake/NamedPipeConnection.h"
#include "intake/NamedPipeListener.h"
#include "net/DelegateList.h"
#include "net/EventArgs.h"

class CPipeConnectionEventArgs final : public CEventArgs {
 public:
  explicit CPipeConnectionEventArgs(CNamedPipeConnection* c) : connection(c) {}
  CNamedPipeConnection* connection;
};

template <class T>
class CNamedPipeServerImpl
    : public CIOCPServerImpl<T, CNamedPipeListener, CNamedPipeConnection, CNamedPipeIoData> {
 public:
  CDelegateList<CEventHandler> ConnectionAccepted;
  CDelegateList<CEventHandler> ConnectionClosed;

  void OnAccepted(CNamedPipeConnection* connection) {
    CPipeConnectionEventArgs args(connection);
    ConnectionAccepted.Fire(static_cast<void*>(this), static_cast<CEventArgs*>(&args));
  }
  void OnClosed(CNamedPipeConnection* connection) {
    CPipeConnectionEventArgs args(connection);
    ConnectionClosed.Fire(static_cast<void*>(this), static_cast<CEventArgs*>(&args));
  }
};
