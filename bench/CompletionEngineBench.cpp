// Echo rate of 16-byte messages over a socketpair: through CIOCompletion with
// one worker (zero-byte read, exact read, write back, as the pipe server
// runs its connections), beside a plain epoll echo loop in the same run.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "net/ConnectionBase.h"
#include "net/IOCompletion.h"
#include "net/IoData.h"

namespace {

constexpr uint32_t kMessage = 16;
constexpr int kRoundTrips = 100000;
constexpr int kRuns = 3;

class EchoConnection final : public CConnectionBase {
 public:
  using CConnectionBase::CConnectionBase;
};

// One read record circulates for the connection's life, while each echoed message gets a write
// record of its own, so the next read can be issued without waiting for the write to finish.
class EngineEcho {
 public:
  explicit EngineEcho(int fd) {
    // The handler is set before the worker starts, and the descriptor is associated before the
    // first read is issued, so no completion can arrive without a handler to take it.
    m_io.SetCompletionHandler(MakeDelegate(this, &EngineEcho::OnCompletion));
    m_io.Create();
    m_io.StartWorkers(1);
    m_connection = new EchoConnection(fd);
    m_connection->SetPort(m_io.GetPort());
    m_io.Associate(fd, 0);
    auto rec = CIoData::Create(m_connection, CIoData::kRead);
    // A pending record belongs to the engine until its completion arrives, hence the release; on
    // any other result the unique_ptr frees it here.
    if (IssueRead(*rec) == kIoPending) rec.release();
  }
  ~EngineEcho() { m_io.Shutdown(); }

 private:
  int OnCompletion(uint32_t error, uint32_t bytes, uintptr_t, platform::Overlapped* overlapped) {
    // Takes back the ownership given up when the operation was issued; the record dies on return
    // unless it is issued again and released.
    std::unique_ptr<CIoData> rec(CIoData::FromOverlapped(overlapped));
    switch (rec->Complete(error, bytes)) {
      case CIoData::Outcome::kWriteFinished:
      case CIoData::Outcome::kEndOfStream:
        return 0;
      case CIoData::Outcome::kWriteMore:
        if (IssueWrite(*rec) == kIoPending) rec.release();
        return 0;
      case CIoData::Outcome::kReadData:
        break;
    }
    // The zero-byte read only reports that data is waiting, so the record is now set up for a
    // whole message. If 10 of the 16 bytes arrive, neither branch applies and the read below is
    // issued again with done and total unchanged.
    if (rec->kind == CIoData::kZeroByteRead) {
      rec->done = 0;
      rec->total = kMessage;
    } else if (rec->done == rec->total) {
      auto write = CIoData::Create(m_connection, CIoData::kWrite);
      write->buffer = rec->buffer;
      write->total = rec->total;
      if (IssueWrite(*write) == kIoPending) write.release();
      rec->done = rec->total = 0;
    }
    if (IssueRead(*rec) == kIoPending) rec.release();
    return 0;
  }

  CIOCompletion m_io;
  EchoConnection* m_connection;
};

void PlainEcho(int fd, int stopFd) {
  const int ep = epoll_create1(0);
  epoll_event ev{};
  // Level-triggered, so bytes left unread make the next epoll_wait return at once.
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  ev.data.fd = stopFd;
  epoll_ctl(ep, EPOLL_CTL_ADD, stopFd, &ev);
  char buf[kMessage];
  for (;;) {
    epoll_event got[4];
    const int n = epoll_wait(ep, got, 4, -1);
    for (int i = 0; i < n; ++i) {
      if (got[i].data.fd == stopFd) {
        close(ep);
        return;
      }
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) {
        close(ep);
        return;
      }
      if (write(fd, buf, static_cast<size_t>(r)) != r) return;
    }
  }
}

// Round trips per second seen by a blocking client.
double Drive(int fd) {
  char out[kMessage], in[kMessage];
  std::memset(out, 'm', sizeof out);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    if (write(fd, out, sizeof out) != static_cast<ssize_t>(sizeof out)) return 0;
    // A stream socket may deliver the echo in pieces; MSG_WAITALL waits for all 16 bytes, which
    // keeps exactly one message in flight.
    if (recv(fd, in, sizeof in, MSG_WAITALL) != static_cast<ssize_t>(sizeof in)) return 0;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return kRoundTrips / elapsed.count();
}

double EngineRate() {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  double rate;
  {
    EngineEcho engine(sv[0]);
    rate = Drive(sv[1]);
    close(sv[1]);  // ends the connection; then the engine shuts down
    // Gives the worker time to see the end of the stream before the engine's destructor calls
    // Shutdown at the end of this scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return rate;
}

double PlainRate() {
  int sv[2], stop[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  if (pipe(stop) != 0) return 0;
  std::thread loop(PlainEcho, sv[0], stop[0]);
  const double rate = Drive(sv[1]);
  // The byte wakes the loop through its second descriptor; the join must precede the closes, as
  // the loop still uses these descriptors.
  if (write(stop[1], "x", 1) != 1) return 0;
  loop.join();
  for (int fd : {sv[0], sv[1], stop[0], stop[1]}) close(fd);
  return rate;
}

}  // namespace

int main() {
  double engine = 0, plain = 0;
  // Interleaved runs, best of each, so that a busy moment of the machine
  // does not land on one side only.
  for (int run = 0; run < kRuns; ++run) {
    // A failed drive yields 0, which never displaces a good run.
    engine = std::max(engine, EngineRate());
    plain = std::max(plain, PlainRate());
  }
  std::printf("completion engine echo: %.0f round trips/s (%d x %u bytes, 1 worker)\n", engine, kRoundTrips, kMessage);
  std::printf("plain epoll echo:       %.0f round trips/s\n", plain);
  // Rates are compared, so higher is better: 90,000 against 120,000 round trips/s gives 0.75.
  std::printf("bench completion-engine: ratio %.2f (goal >= 0.6)\n", plain > 0 ? engine / plain : 0.0);
  return 0;
}
