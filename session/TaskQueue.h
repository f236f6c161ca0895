#pragma once
// CTaskQueue: one thread that runs posted work in order. The session core
// does on it what may not run on the thread that raised it (the reconnect
// thread cannot stop itself, so the login after a reconnection runs here).
//
//   CTaskQueue queue;
//   queue.Post([] { ... });
//   queue.Stop();          // the running task ends, the rest is dropped
//
// Thread safety: Post from any thread; Stop from any thread but the
// queue's own, once the posters are done with it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CTaskQueue {
 public:
  CTaskQueue();
  ~CTaskQueue();
  CTaskQueue(const CTaskQueue&) = delete;
  CTaskQueue& operator=(const CTaskQueue&) = delete;

  // False once stopped: the work is not run.
  bool Post(std::function<void()> work);
  void Stop();

 private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_work;
  bool m_stopping = false;
  std::thread m_thread;
};
