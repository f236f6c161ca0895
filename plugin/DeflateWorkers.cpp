#include "plugin/DeflateWorkers.h"

#include <cstdio>
#include <new>
#include <system_error>

bool CDeflateWorkers::Start(unsigned threads) {
  Stop();
  try {
    // Two buffers a thread (input and output), and two for each of a few
    // encoders that run blocks while they wait.
    m_scratch.reserve(2 * (size_t{threads} + 8));
  } catch (const std::bad_alloc&) {
    // No room kept for scratch memory: every block allocates its own.
  }
  try {
    while (m_threads.size() < threads) m_threads.emplace_back([this] { Run(); });
  } catch (const std::system_error& e) {
    // Fewer threads only slow a page down; the encoders do the rest.
    std::fprintf(stderr, "DEBUG: %zu of %u block compressors started (%s)\n", m_threads.size(), threads, e.what());
  }
  return !m_threads.empty() || threads == 0;
}

void CDeflateWorkers::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_posted.notify_all();
  for (std::thread& t : m_threads) t.join();
  m_threads.clear();
  // Whatever no worker took is still owed to its poster.
  while (RunOne()) {
  }
  std::lock_guard lock(m_mutex);
  m_stopping = false;
  // The document is over: its scratch memory goes.
  m_scratch.clear();
}

std::vector<uint8_t> CDeflateWorkers::TakeScratch() {
  std::lock_guard lock(m_mutex);
  if (m_scratch.empty()) return {};
  std::vector<uint8_t> buffer = std::move(m_scratch.back());
  m_scratch.pop_back();
  return buffer;
}

void CDeflateWorkers::GiveScratch(std::vector<uint8_t> buffer) {
  std::lock_guard lock(m_mutex);
  // Within the room Start made: this runs in destructors and must not
  // allocate (a buffer that finds no room is simply freed).
  if (m_scratch.size() < m_scratch.capacity()) m_scratch.push_back(std::move(buffer));
}

void CDeflateWorkers::Post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_posted.notify_one();
}

bool CDeflateWorkers::RunOne() {
  std::function<void()> task;
  {
    std::lock_guard lock(m_mutex);
    if (m_tasks.empty()) return false;
    task = std::move(m_tasks.front());
    m_tasks.pop_front();
  }
  task();
  return true;
}

void CDeflateWorkers::Run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_posted.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
    if (m_tasks.empty()) return;
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}
