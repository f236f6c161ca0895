/*
 * Runs posted work on one thread, first in first out, with m_lock guarding the queue and the stop
 * flag.
 */
#include "session/TaskQueue.h"

CTaskQueue::CTaskQueue() : m_thread([this] { Run(); }) {}

CTaskQueue::~CTaskQueue() { Stop(); }

bool CTaskQueue::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopping) return false;
    m_work.push_back(std::move(work));
  }
  m_changed.notify_one();
  return true;
}

void CTaskQueue::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_work.clear();
  }
  m_changed.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void CTaskQueue::Run() {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    m_changed.wait(hold, [this] { return m_stopping || !m_work.empty(); });
    if (m_stopping) return;
    std::function<void()> work = std::move(m_work.front());
    m_work.pop_front();
    // The lock is released while the task runs, so a task may itself call Post without deadlock.
    hold.unlock();
    work();
    hold.lock();
  }
}
