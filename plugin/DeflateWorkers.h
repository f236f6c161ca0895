#pragma once
// CDeflateWorkers: the threads that compress the row blocks of the pages
// being encoded, shared by every encoder of a document so that one long page
// (a photograph) has every core and eight short pages do not start eight
// times as many threads. A task is any small job; the encoders post a page's
// blocks in order and, while they wait for one, run queued tasks themselves
// (RunOne), so a pool of no threads is valid: the poster does all the work.
//
//   CDeflateWorkers workers;
//   workers.Start(cores);                // false: no threads, still usable
//   workers.Post([&] { CompressBlock(i); });
//   while (!done) if (!workers.RunOne()) WaitForBlock();
//   workers.Stop();                      // runs what is queued, joins
//
// Thread safety: Post and RunOne from any thread; Start and Stop from the
// thread that owns the pool, never while another thread posts. Threads are
// started with the caller's signal mask (block signals before Start).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CDeflateWorkers final {
 public:
  CDeflateWorkers() = default;
  ~CDeflateWorkers() { Stop(); }
  CDeflateWorkers(const CDeflateWorkers&) = delete;
  CDeflateWorkers& operator=(const CDeflateWorkers&) = delete;

  // Starts up to threads workers; false when not one could be had.
  bool Start(unsigned threads);
  // Runs every queued task, then ends the workers.
  void Stop();
  unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

  void Post(std::function<void()> task);
  // Runs the oldest queued task on the calling thread; false when none.
  bool RunOne();

  // Scratch memory for tasks, kept from task to task (until Stop) so that
  // a block does not fault fresh pages in each time, every thread
  // contending for the process's address space. Any thread.
  std::vector<uint8_t> TakeScratch();
  void GiveScratch(std::vector<uint8_t> buffer);

 private:
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_tasks;
  std::vector<std::vector<uint8_t>> m_scratch;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};
