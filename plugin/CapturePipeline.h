#pragma once
// CCapturePipeline: the pages of a document between the end of their drawing
// and the daemon. A finished page image goes to a small pool of encoder
// threads, and the driver draws the next page into another image of the
// pool at once; one sender thread passes the page messages on in the order
// the driver made them (StartPage, then EndPage once that page's PNG is
// complete), each with the DEVMODE of its own hook call. Each PNG is written
// into a memory file of its own (platform::SealedFile), sealed, and passed
// to the daemon as a descriptor beside its EndPage: no page has a name that
// another account could reach, and no two pages share anything.
//
//   CCapturePipeline pipeline(pipeFor, limits);
//   CPageImage* image = pipeline.Acquire(devmode);       // start of page
//   pipeline.QueueStartPage(devmode, inDocument);
//   ... bands into *image ...
//   pipeline.QueueEndPage(image, devmode, inDocument, speed);
//   pipeline.Finish();   // all sent (before EndDoc); or Abort()
//
// Bounds: at most limits.encoders pages in flight (handed over, not yet
// encoded), and at most limits.unsent pages handed over whose EndPage has
// not been sent (encoded pages wait behind an earlier, slower page; they
// hold their PNG, not an image); the end of a page waits while either bound
// is reached. Page images held at once (drawn, waiting or being encoded,
// idle in the pool) and the PNGs of encoded pages not yet sent (memory too)
// take at most limits.memoryBudget bytes, unless one page alone needs more;
// the start of a page waits for an encoder or the sender to free memory.
// On the encoders a page is compressed in row blocks spread over
// limits.compressors threads (CPngBlockEncoder), so that one long page does
// not hold the document up; with encoders 0 every page is encoded by libpng
// and sent on the caller's thread, one after another.
//
// Failures follow the document's rules: a page that could not be written
// whole, or an exchange that fails or is refused inside a document, fails
// it (standard error says why, as an ERROR: line for the spooler's log); a
// page that was not written is never named to the daemon; from then on
// nothing more is sent, pages not yet encoded are not written, and every
// page's memory is released. Abort drops whatever is still queued the same
// way.
//
// Thread safety: the public methods belong to the driver's thread; the
// helper threads run only between the first queued page and Finish or
// Abort, and never touch the pipe while the driver's thread may.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake/PipeClient.h"
#include "plugin/DeflateWorkers.h"
#include "plugin/PageImage.h"

struct CaptureLimits {
  unsigned encoders = 0;
  uint64_t memoryBudget = 0;
  // Pages handed over whose EndPage has not been sent (at least 1): enough
  // that one long page (a photograph) keeps no encoder idle behind it.
  unsigned unsent = 40;
  // Threads that compress the row blocks of the pages on the encoders (0:
  // each encoder compresses its own page's blocks).
  unsigned compressors = 0;

  // One encoder per core this process may use, at most 8, and one compressor per core; a quarter
  // of physical memory, at most 1 GiB. VEXA_CAPTURE_ENCODERS (0 to 8) overrides the encoder count.
  static CaptureLimits ForMachine();
};

// High-water marks since the pipeline was made.
struct CaptureStats {
  unsigned pagesInFlight = 0;
  unsigned pagesUnsent = 0;  // handed over, EndPage not yet sent
  unsigned imagesInUse = 0;
  uint64_t bytesHeld = 0;  // images and the PNGs waiting to be sent
  uint64_t pngBytesWaiting = 0;
  unsigned images = 0;  // images the pool has made
};

class CCapturePipeline final {
 public:
  // cancelled tells, on the driver's thread, whether the job has been
  // cancelled: the driver's waits for encoders and the daemon stop then.
  CCapturePipeline(std::function<CPipeClient&()> pipe, std::function<bool()> cancelled, CaptureLimits limits);
  ~CCapturePipeline();
  CCapturePipeline(const CCapturePipeline&) = delete;
  CCapturePipeline& operator=(const CCapturePipeline&) = delete;

  // A prepared image for the next page, or null when Prepare refused the
  // DEVMODE, no memory could be had or the job was cancelled meanwhile.
  CPageImage* Acquire(const DEVMODEW& devmode);
  // Gives back an image whose page is dropped.
  void Release(CPageImage* image);
  void QueueStartPage(const pipe_protocol::Devmode& devmode, bool inDocument);
  // Hands the page over (dropped if the job is cancelled while it waits for
  // room); the image belongs to the pipeline from here.
  void QueueEndPage(CPageImage* image, const pipe_protocol::Devmode& devmode, bool inDocument, PngSpeed speed);
  // Waits until every queued message has been sent or dropped and ends the
  // helper threads. False when the document has failed or the job was
  // cancelled meanwhile (then what was queued is dropped as by Abort).
  bool Finish();
  // Drops everything still queued (page memory released, nothing more sent)
  // and ends the helper threads.
  void Abort();

  // Fails the document (standard error says why): nothing more is sent.
  // The connection is left to the end of the document. Driver's thread.
  void Fail(const std::string& why);
  bool Failed() const { return m_failed; }
  // The document failed because the daemon went away or stopped answering
  // (not because it refused, or a page could not be made): the spooler
  // holds such a job rather than failing it.
  bool DaemonGone() const { return m_daemonGone; }
  // A wait of the driver's thread ended on the job's cancel.
  bool Cancelled() const { return m_cancelSeen; }
  void ClearFailure() {
    m_failed = false;
    m_daemonGone = false;
    m_dropping = false;
    m_cancelSeen = false;
  }
  // New limits take effect from the next page after Finish or Abort.
  void SetLimits(CaptureLimits limits);
  CaptureStats Stats() const;
  // Runs on the encoding thread just before a page is encoded, with the
  // page's name (tests hold an encoder with it). Set only while no page is
  // queued.
  void SetBeforeEncode(std::function<void(const std::string& name)> hook) { m_beforeEncode = std::move(hook); }
  // Frees every image's memory, as at unload; only after Finish or Abort.
  void Teardown();

 private:
  struct Page;
  struct Message;
  struct Slot {
    std::unique_ptr<CPageImage> image;
    bool busy = false;
  };

  // Waits until done() under the lock; false (and the pipeline drops its
  // pages) once the job is cancelled.
  template <typename Done>
  bool WaitUnlessCancelled(std::unique_lock<std::mutex>& lock, Done done);
  void StartThreads();
  void StopThreads();
  void RunEncoder();
  void RunSender();
  // The two halves of a page's way, on whichever thread runs them.
  void Encode(Page& page);
  void Deliver(Message& message);
  // Fail, and close the connection so that the daemon discards the job;
  // on the sender's thread (or the driver's without threads).
  void FailDocument(const std::string& why, bool daemonGone);
  void ReleaseLocked(CPageImage* image);
  uint64_t BytesHeldLocked() const;

  std::function<CPipeClient&()> m_pipe;
  std::function<bool()> m_cancelled;
  CaptureLimits m_limits;
  std::function<void(const std::string&)> m_beforeEncode;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Slot> m_slots;
  std::deque<std::shared_ptr<Page>> m_toEncode;
  std::deque<Message> m_toSend;
  unsigned m_pageNumber = 0;     // pages handed over in this document
  uint64_t m_pngBytesWaiting = 0;  // PNGs encoded, EndPage not yet sent
  unsigned m_inFlight = 0;  // handed over, not yet encoded
  unsigned m_unsent = 0;    // handed over, EndPage not yet sent or dropped
  uint64_t m_releases = 0;  // images given back so far
  bool m_stopping = false;
  bool m_sending = false;  // the sender holds a message it took from the queue
  CaptureStats m_stats;
  std::vector<std::thread> m_encoders;
  std::thread m_sender;
  CDeflateWorkers m_compressors;

  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_daemonGone{false};  // set before m_failed
  // Set once pages are to be dropped (failed or aborted): encoders stop.
  std::atomic<bool> m_dropping{false};
  bool m_cancelSeen = false;  // driver's thread only
};
