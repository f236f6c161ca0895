#pragma once
// A completion queue for overlapped reads and writes on sockets and pipes,
// over epoll: an operation is started on a descriptor with a record pointer;
// when it has been performed, its completion (bytes, error, key, record) is
// queued and handed to whichever thread dequeues next.
//
//   platform::CompletionPort port;
//   port.Create();
//   port.Associate(fd, key);
//   port.StartRead(fd, buf, n, &record);          // n == 0: wait for data only
//   platform::Completion c;
//   while (port.Dequeue(c, platform::kInfinite) && c.record) handle(c);
//
// Rules kept from the port this replaces:
// - a started operation always produces exactly one completion, also when it
//   could be performed at once;
// - a zero-byte read completes (0 bytes, no error) when data is readable or
//   the peer has closed; a read of n > 0 bytes completes with what one read
//   returned, 0 bytes at end of stream;
// - Post queues a completion of the caller's choosing; a null record is how
//   workers are told to end;
// - Cancel completes the operations still pending on a descriptor with
//   kErrorOperationAborted, before the owner closes it.
// At most one read and one write may be pending per descriptor.
// Reads of a Unix socket also collect descriptors passed beside the bytes
// (PassedDescriptors.h); the owner takes them with TakePassed once it has
// the bytes they came with; they are closed when the descriptor is
// cancelled.
//
// Thread safety: every method may be called from any thread once Create has
// succeeded; Close only after the last Dequeue has returned.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/PassedDescriptors.h"
#include "platform/UniqueFd.h"

namespace platform {

// The head of every operation record; the port knows records only by address.
struct Overlapped {
  uint32_t internal = 0;
};

// The error of a completion, in the design's numbers (our own constants,
// never an errno): the operation was cancelled, or its read or write failed.
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorWriteFault = 29;

struct Completion {
  uint32_t bytes = 0;
  uint32_t error = 0;      // 0 or one of the kError constants above
  int systemError = 0;     // the errno behind a read or write fault, else 0
  uintptr_t key = 0;
  Overlapped* record = nullptr;
};

class CompletionPort final {
 public:
  CompletionPort() = default;
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  bool Create();
  bool IsCreated() const { return m_epoll.IsValid(); }
  void Close();

  // Makes fd non-blocking and routes its operations here with key.
  bool Associate(int fd, uintptr_t key);
  // Completes pending operations of fd as aborted and forgets fd.
  void Cancel(int fd);

  // Both return 0 when the operation was started (a completion follows),
  // else the errno that prevented it (no completion follows).
  int StartRead(int fd, void* buffer, uint32_t length, Overlapped* record);
  int StartWrite(int fd, const void* buffer, uint32_t length, Overlapped* record);

  // What arrived beside the bytes read from fd so far, handed over once.
  PassedDescriptors TakePassed(int fd);

  bool Post(uint32_t bytes, uintptr_t key, Overlapped* record);

  // True with a completion (check error), false on time-out.
  bool Dequeue(Completion& out, uint32_t timeoutMs);

 private:
  struct Pending {
    Overlapped* record = nullptr;
    char* buffer = nullptr;
    uint32_t length = 0;
  };
  struct Descriptor {
    uintptr_t key = 0;
    Pending read;
    Pending write;
    uint32_t armed = 0;  // epoll mask currently registered
    bool socket = true;  // false once a read found it no socket
    PassedDescriptors passed;
  };

  // All below run with m_lock held.
  void QueueLocked(const Completion& c);
  bool TryReadLocked(int fd, Descriptor& d);
  bool TryWriteLocked(int fd, Descriptor& d);
  void RearmLocked(int fd, Descriptor& d);
  void PollLocked(std::unique_lock<std::mutex>& lock, int timeoutMs);

  UniqueFd m_epoll;
  UniqueFd m_wake;
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<Completion> m_queue;
  std::unordered_map<int, Descriptor> m_fds;
  bool m_polling = false;
};

}  // namespace platform
