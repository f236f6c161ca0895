/*
 * Builds completion-style I/O on epoll, which reports only readiness. StartRead and StartWrite try
 * the system call at once and keep the operation pending if it would block. Results, posted
 * entries and cancelled operations all go through one queue, which Dequeue empties. There is no
 * thread of its own: a caller of Dequeue that finds the queue empty polls epoll and performs the
 * pending calls. m_lock guards the descriptors, the queue and m_polling, and methods ending in
 * Locked expect it to be held.
 */
#include "platform/CompletionPort.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Event.h"
#include "platform/Tick.h"

namespace platform {
namespace {

// MSG_NOSIGNAL turns a broken socket into an EPIPE result instead of a SIGPIPE. A descriptor that
// is no socket, such as a pipe, fails with ENOTSOCK and is written with write.
ssize_t WriteSome(int fd, const void* data, size_t n) {
  ssize_t r = send(fd, data, n, MSG_NOSIGNAL);
  if (r < 0 && errno == ENOTSOCK) r = write(fd, data, n);
  return r;
}

// The completion of a read or write that returned r (errno set when r < 0).
Completion Finished(ssize_t r, uint32_t fault, uintptr_t key, Overlapped* record) {
  if (r < 0) return Completion{0, fault, errno, key, record};
  return Completion{static_cast<uint32_t>(r), 0, 0, key, record};
}

}  // namespace

CompletionPort::~CompletionPort() { Close(); }

bool CompletionPort::Create() {
  if (m_epoll.IsValid()) return false;
  m_epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!m_epoll.IsValid()) return false;
  // The eventfd sits in the epoll set so that QueueLocked can end an epoll_wait that has no other
  // event.
  m_wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_wake.Get();
  if (!m_wake.IsValid() || epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake.Get(), &ev) != 0) {
    Close();
    return false;
  }
  return true;
}

void CompletionPort::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_wake.Reset();
  m_epoll.Reset();
  m_fds.clear();
  m_queue.clear();
}

bool CompletionPort::Associate(int fd, uintptr_t key) {
  // Reads and writes run under m_lock, so a blocking descriptor would stall every user of the
  // port.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_epoll.IsValid() || m_fds.count(fd)) return false;
  epoll_event ev{};
  // No interest is set yet; RearmLocked adds it when an operation has to wait.
  ev.data.fd = fd;
  if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  m_fds[fd].key = key;
  return true;
}

void CompletionPort::Cancel(int fd) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return;
  Descriptor& d = it->second;
  // Each pending record comes back through the queue as aborted, so its owner can still release
  // it. A descriptor with both a read and a write pending yields two completions.
  for (Pending* p : {&d.read, &d.write}) {
    if (p->record) QueueLocked(Completion{0, kErrorOperationAborted, 0, d.key, p->record});
  }
  if (m_epoll.IsValid()) epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
  // Entries are keyed by descriptor number, so one that outlived its descriptor would be mistaken
  // for a later descriptor with the same number.
  m_fds.erase(it);
}

void CompletionPort::QueueLocked(const Completion& c) {
  m_queue.push_back(c);
  // The polling thread sleeps in epoll_wait, where m_ready cannot reach it.
  if (m_polling) {
    const uint64_t one = 1;
    // Fails only with the counter at its maximum, when the poller has been
    // woken already; nothing is lost then.
    const ssize_t r = write(m_wake.Get(), &one, sizeof one);
    (void)r;
  }
  m_ready.notify_one();
}

// Returns true once the operation has ended, by success or by error, and its completion is queued.
// False leaves it pending for a later readiness event.
bool CompletionPort::TryReadLocked(int fd, Descriptor& d) {
  Pending& p = d.read;
  if (p.length == 0) return false;  // zero-byte reads wait for readiness
  ssize_t r = -1;
  if (d.socket) {
    r = ReceiveSome(fd, p.buffer, p.length, d.passed);
    // Remembered, so that later reads skip the failing socket call.
    if (r < 0 && errno == ENOTSOCK) d.socket = false;
  }
  if (!d.socket) r = read(fd, p.buffer, p.length);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (r < 0 && errno == EINTR) return false;
  QueueLocked(Finished(r, kErrorReadFault, d.key, p.record));
  // Emptying the slot lets the next StartRead in; until then it returns EBUSY.
  p = Pending{};
  return true;
}

bool CompletionPort::TryWriteLocked(int fd, Descriptor& d) {
  Pending& p = d.write;
  // A short write also completes, with the count actually written; the owner issues the rest.
  const ssize_t r = WriteSome(fd, p.buffer, p.length);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  QueueLocked(Finished(r, kErrorWriteFault, d.key, p.record));
  p = Pending{};
  return true;
}

void CompletionPort::RearmLocked(int fd, Descriptor& d) {
  uint32_t want = (d.read.record ? EPOLLIN : 0u) | (d.write.record ? EPOLLOUT : 0u);
  // Interest is dropped lazily: a mask that still holds a bit no operation
  // needs costs one spurious wake-up, where dropping it at once would cost a
  // system call per operation on the busy path.
  if ((want & ~d.armed) == 0) return;
  want |= d.armed;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = fd;
  if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, fd, &ev) == 0) d.armed = want;
}

int CompletionPort::StartRead(int fd, void* buffer, uint32_t length, Overlapped* record) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return EBADF;
  Descriptor& d = it->second;
  // One read and one write may be pending per descriptor. A refused record is not kept or queued,
  // so it stays with the caller.
  if (d.read.record) return EBUSY;
  d.read = Pending{record, static_cast<char*>(buffer), length};
  if (!TryReadLocked(fd, d)) RearmLocked(fd, d);
  // 0 means the completion will come through the queue, even when the read has already finished or
  // failed.
  return 0;
}

int CompletionPort::StartWrite(int fd, const void* buffer, uint32_t length, Overlapped* record) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return EBADF;
  Descriptor& d = it->second;
  if (d.write.record) return EBUSY;
  d.write = Pending{record, static_cast<char*>(const_cast<void*>(buffer)), length};
  if (!TryWriteLocked(fd, d)) RearmLocked(fd, d);
  return 0;
}

PassedDescriptors CompletionPort::TakePassed(int fd) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return {};
  PassedDescriptors taken = std::move(it->second.passed);
  // Cleared explicitly, so that the next TakePassed does not depend on what the move left behind.
  it->second.passed.Clear();
  return taken;
}

bool CompletionPort::Post(uint32_t bytes, uintptr_t key, Overlapped* record) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_epoll.IsValid()) return false;
  QueueLocked(Completion{bytes, 0, 0, key, record});
  return true;
}

void CompletionPort::PollLocked(std::unique_lock<std::mutex>& lock, int timeoutMs) {
  epoll_event events[64];
  m_polling = true;
  const int epfd = m_epoll.Get();
  // Other threads can start, cancel and post while this one sleeps. The map may therefore change,
  // and each descriptor is looked up again afterwards.
  lock.unlock();
  const int n = epoll_wait(epfd, events, 64, timeoutMs);
  lock.lock();
  m_polling = false;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == m_wake.Get()) {
      uint64_t v;
      // Reading resets the eventfd counter; otherwise epoll would report it ready on every later
      // wait.
      ssize_t r = read(m_wake.Get(), &v, sizeof v);
      (void)r;
      continue;
    }
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) continue;
    Descriptor& d = it->second;
    const uint32_t ev = events[i].events;
    // An error or hang-up counts as ready for both directions, so that the pending call runs and
    // fetches the real result.
    const bool broken = (ev & (EPOLLERR | EPOLLHUP)) != 0;
    if (d.read.record && (ev & (EPOLLIN | EPOLLRDHUP) || broken)) {
      // A zero-byte read ends on readiness alone and leaves the data in place for the next read.
      if (d.read.length == 0) {
        QueueLocked(Completion{0, 0, 0, d.key, d.read.record});
        d.read = Pending{};
      } else {
        TryReadLocked(fd, d);
      }
    }
    if (d.write.record && (ev & EPOLLOUT || broken)) TryWriteLocked(fd, d);
    // Here the mask is also narrowed: if both were armed and the write has just finished, only
    // read interest remains.
    const uint32_t want = (d.read.record ? EPOLLIN : 0u) | (d.write.record ? EPOLLOUT : 0u);
    if (want != d.armed) {
      epoll_event mod{};
      mod.events = want;
      mod.data.fd = fd;
      if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, fd, &mod) == 0) d.armed = want;
    }
  }
  // All waiters wake because this thread may take a completion and leave; one that finds the queue
  // empty then takes over the polling.
  if (!m_queue.empty()) m_ready.notify_all();
}

bool CompletionPort::Dequeue(Completion& out, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const uint32_t start = GetTickCount();
  for (;;) {
    if (!m_queue.empty()) {
      out = m_queue.front();
      m_queue.pop_front();
      return true;
    }
    if (!m_epoll.IsValid()) return false;
    int remaining = -1;
    if (timeoutMs != kInfinite) {
      // Unsigned subtraction stays right when the tick count wraps. Of a 500 ms time-out with 120
      // ms gone, 380 ms remain; a time-out of 0 takes only what is already queued.
      const uint32_t elapsed = GetTickCount() - start;
      if (elapsed >= timeoutMs) return false;
      remaining = static_cast<int>(timeoutMs - elapsed);
    }
    if (!m_polling) {
      // One thread at a time waits in epoll and performs what became ready;
      // the others wait for the queue.
      PollLocked(lock, remaining);
    } else if (remaining < 0) {
      m_ready.wait(lock);
    } else {
      m_ready.wait_for(lock, std::chrono::milliseconds(remaining));
    }
  }
}

}  // namespace platform
