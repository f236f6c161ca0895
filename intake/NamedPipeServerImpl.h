#pragma once
// CNamedPipeServerImpl: the pipe server with its events, raised with the
// server as sender when a connection is accepted (listener thread), when
// one has ended (whichever thread released its last record), and when the
// pipe's address cannot be taken (listener thread; the text names the
// problem for a notice to the user).
#include <string>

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

class CPipeProblemEventArgs final : public CEventArgs {
 public:
  explicit CPipeProblemEventArgs(std::string text) : problem(std::move(text)) {}
  std::string problem;
};

template <class T>
class CNamedPipeServerImpl
    : public CIOCPServerImpl<T, CNamedPipeListener, CNamedPipeConnection, CNamedPipeIoData> {
 public:
  CDelegateList<CEventHandler> ConnectionAccepted;
  CDelegateList<CEventHandler> ConnectionClosed;
  CDelegateList<CEventHandler> PipeUnavailable;

  CNamedPipeServerImpl() { this->GetListener().SetProblemHandler(MakeDelegate(this, &CNamedPipeServerImpl::OnProblem)); }

  void OnAccepted(CNamedPipeConnection* connection) {
    CPipeConnectionEventArgs args(connection);
    ConnectionAccepted.Fire(static_cast<void*>(this), static_cast<CEventArgs*>(&args));
  }
  void OnClosed(CNamedPipeConnection* connection) {
    CPipeConnectionEventArgs args(connection);
    ConnectionClosed.Fire(static_cast<void*>(this), static_cast<CEventArgs*>(&args));
  }

 private:
  int OnProblem(const std::string& problem) {
    CPipeProblemEventArgs args(problem);
    PipeUnavailable.Fire(static_cast<void*>(this), static_cast<CEventArgs*>(&args));
    return 0;
  }
};
