/*
 * Worker threads block on one shared completion port and pass each record they dequeue to a single
 * handler. Create must come before StartWorkers, because the workers use the port unchecked.
 */
#include "net/IOCompletion.h"

#include <thread>

CIOCompletion::~CIOCompletion() { Shutdown(); }

bool CIOCompletion::Create() {
  if (m_port) return false;
  auto port = std::make_unique<platform::CompletionPort>();
  if (!port->Create()) return false;
  // Stored only after success, so a failed Create leaves m_port null and can be repeated.
  m_port = std::move(port);
  return true;
}

bool CIOCompletion::StartWorkers(int count) {
  // hardware_concurrency may return 0 for unknown; the floor of 1 then gives 2 * 1 + 2 = 4
  // workers.
  if (count == 0) count = DefaultWorkerCount(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_unique<CThreading>();
    worker->SetStartDelegate(MakeDelegate(this, &CIOCompletion::WorkerLoop));
    worker->Start();
    m_workers.push_back(std::move(worker));
  }
  return true;
}

bool CIOCompletion::Associate(int fd, uintptr_t key) { return m_port && m_port->Associate(fd, key); }

uint32_t CIOCompletion::WorkerLoop(CThreading*) {
  for (;;) {
    platform::Completion c;
    // Workers end only on an empty completion; a dequeue that fails with a
    // record is still delivered, with its error.
    if (!m_port->Dequeue(c, platform::kInfinite) || !c.record) return 0;
    if (m_handler) m_handler(c.error, c.bytes, c.key, c.record);
  }
}

bool CIOCompletion::Shutdown() {
  if (!m_port) return false;
  // One empty completion per worker, as each loop ends after taking one.
  for (size_t i = 0; i < m_workers.size(); ++i) m_port->Post(0, 0, nullptr);
  for (auto& worker : m_workers) {
    worker->RequestStop();
    worker->Join(platform::kInfinite);
  }
  m_workers.clear();
  // Closed only after the joins, since WorkerLoop still dereferences m_port until it returns.
  m_port->Close();
  m_port.reset();
  return true;
}
