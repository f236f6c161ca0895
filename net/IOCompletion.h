#pragma once
// CIOCompletion: a completion port with a pool of worker threads that hands
// every finished operation to one completion delegate.
//
//   CIOCompletion io;
//   io.SetCompletionHandler(MakeDelegate(this, &CServer::OnCompletion));
//   io.Create();
//   io.StartWorkers(1);              // one worker: completions in order
//   io.Associate(fd, key);
//   ...                              // close every associated handle, then
//   io.Shutdown();                   // wakes each worker, joins them all
//
// Thread safety: Create, StartWorkers and Shutdown are called by the owner
// from one thread; Associate and the records' operations from any thread.
// The handler runs on the workers. Set it before StartWorkers.
#include <cstdint>
#include <memory>
#include <vector>

#include "net/Delegate.h"
#include "net/Threading.h"
#include "platform/CompletionPort.h"

class CIOCompletion final {
 public:
  using CIOCompletionDelegate =
      Delegate<int(uint32_t error, uint32_t bytes, uintptr_t key, platform::Overlapped* overlapped)>;

  CIOCompletion() = default;
  ~CIOCompletion();
  CIOCompletion(const CIOCompletion&) = delete;
  CIOCompletion& operator=(const CIOCompletion&) = delete;

  void SetCompletionHandler(const CIOCompletionDelegate& handler) { m_handler = handler; }

  bool Create();
  // count 0: twice the processors plus two; negative: none. Always true; a
  // worker whose thread cannot be created is simply not running.
  bool StartWorkers(int count);
  bool Associate(int fd, uintptr_t key);
  // False when there was no port.
  bool Shutdown();

  platform::CompletionPort* GetPort() { return m_port.get(); }
  size_t GetWorkerCount() const { return m_workers.size(); }

  static int DefaultWorkerCount(unsigned processors) { return static_cast<int>(2 * processors + 2); }

 private:
  uint32_t WorkerLoop(CThreading* thread);

  std::unique_ptr<platform::CompletionPort> m_port;
  std::vector<std::unique_ptr<CThreading>> m_workers;
  CIOCompletionDelegate m_handler;
};
