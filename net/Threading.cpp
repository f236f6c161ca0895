#include "net/Threading.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "platform/ThreadId.h"

// What a joiner waits on; shared between the thread and every Join, so that
// the thread dropping its own reference never pulls it from under a waiter.
struct CThreading::Handle {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
};

CThreading::CThreading() = default;

CThreading::~CThreading() {
  // An owner that forgot to stop the thread would leave it running on freed
  // memory; stopping it here is the lesser harm.
  if (HasThread()) {
    RequestStop();
    Join(platform::kInfinite);
  }
}

void CThreading::SetStartDelegate(const ThreadStartDelegate& start) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_start = start;
}

bool CThreading::HasThread() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_handle != nullptr;
}

bool CThreading::Start() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_handle) return false;
  auto handle = std::make_shared<Handle>();
  try {
    // The new thread first takes m_lock, so it runs only after the handle,
    // id and state below are stored.
    std::thread thread(&CThreading::Routine, this, handle);
    m_stopEvent.Reset();
    m_state = kStateRunning;
    m_threadId = static_cast<uint32_t>(std::hash<std::thread::id>{}(thread.get_id()));
    m_handle = std::move(handle);
    thread.detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CThreading::Routine(std::shared_ptr<Handle> handle) {
  ThreadStartDelegate start;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_threadId = platform::CurrentThreadId();
    start = m_start;
  }
  const uint32_t result = start ? start(this) : 0;
  start.Reset();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_exitCode = result;
    m_handle.reset();
    m_threadId = 0;
    m_state = kStateIdle;
  }
  // From here on the object may already be gone: touch only the handle.
  std::lock_guard<std::mutex> guard(handle->lock);
  handle->done = true;
  handle->ended.notify_all();
}

void CThreading::RequestStop() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_handle) return;
  m_stopEvent.Set();
  m_state = kStateStopRequested;
}

bool CThreading::Join(uint32_t timeoutMs) {
  std::shared_ptr<Handle> handle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    handle = m_handle;
  }
  if (!handle) return true;
  std::unique_lock<std::mutex> lock(handle->lock);
  if (timeoutMs == platform::kInfinite) {
    handle->ended.wait(lock, [&] { return handle->done; });
    return true;
  }
  return handle->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return handle->done; });
}
