#include "plugin/CapturePipeline.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/Cores.h"
#include "platform/ThreadSignals.h"
#include "platform/SealedFile.h"
#include "platform/Tick.h"

namespace {

constexpr unsigned kMaxEncoders = 8;
constexpr unsigned kMaxCompressors = 64;
constexpr uint64_t kMaxBudget = uint64_t{1} << 30;

}  // namespace

CaptureLimits CaptureLimits::ForMachine() {
  CaptureLimits limits;
  limits.encoders = std::clamp(platform::UsableCores(), 1u, kMaxEncoders);
  if (const char* e = std::getenv("VEXA_CAPTURE_ENCODERS"); e && *e) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(e, &end, 10);
    if (end && *end == '\0' && n <= kMaxEncoders) limits.encoders = static_cast<unsigned>(n);
    else std::fprintf(stderr, "WARNING: VEXA_CAPTURE_ENCODERS=%s is not 0 to %u; ignored\n", e, kMaxEncoders);
  }
  limits.compressors = std::min(platform::UsableCores(), kMaxCompressors);
  const uint64_t physical = platform::PhysicalMemoryBytes().value_or(kMaxBudget);
  limits.memoryBudget = std::min(physical / 4, kMaxBudget);
  return limits;
}

struct CCapturePipeline::Page {
  CPageImage* image = nullptr;
  std::string name;  // labels the page in the daemon's log
  platform::SealedFile png;
  uint64_t pngBytes = 0;  // counted in m_pngBytesWaiting while held
  std::string failure;    // why it was not written; empty when it was
  PngSpeed speed = PngSpeed::kStandard;
  // On an encoder thread the page is compressed in blocks on the
  // compressors; on the driver's thread libpng writes it alone.
  bool inBlocks = false;
  bool done = false;     // encoded, or skipped; the image is back in the pool
  bool written = false;  // png holds the whole page, sealed
};

struct CCapturePipeline::Message {
  bool endPage = false;
  pipe_protocol::Devmode devmode{};
  bool inDocument = false;
  std::shared_ptr<Page> page;  // EndPage only
};

CCapturePipeline::CCapturePipeline(std::function<CPipeClient&()> pipe, std::function<bool()> cancelled,
                                   CaptureLimits limits)
    : m_pipe(std::move(pipe)), m_cancelled(std::move(cancelled)), m_limits(limits) {}

template <typename Done>
bool CCapturePipeline::WaitUnlessCancelled(std::unique_lock<std::mutex>& lock, Done done) {
  // The cancel flag is set from a signal handler and cannot wake the
  // condition: it is looked at every few milliseconds.
  constexpr auto kCancelPoll = std::chrono::milliseconds(20);
  while (!done()) {
    if (m_cancelSeen || (m_cancelled && m_cancelled())) {
      m_cancelSeen = true;
      m_dropping = true;
      return false;
    }
    m_changed.wait_for(lock, kCancelPoll);
  }
  return true;
}

CCapturePipeline::~CCapturePipeline() { Abort(); }

void CCapturePipeline::SetLimits(CaptureLimits limits) {
  if (!m_encoders.empty()) return;
  std::lock_guard lock(m_mutex);
  m_limits = limits;
  // Idle images beyond the new pool size go.
  const size_t keep = limits.encoders + 1;
  m_slots.erase(std::remove_if(m_slots.begin() + static_cast<long>(std::min(keep, m_slots.size())), m_slots.end(),
                               [](const Slot& s) { return !s.busy; }),
                m_slots.end());
}

CaptureStats CCapturePipeline::Stats() const {
  std::lock_guard lock(m_mutex);
  return m_stats;
}

uint64_t CCapturePipeline::BytesHeldLocked() const {
  uint64_t held = 0;
  for (const Slot& s : m_slots) held += s.image->MappingSize();
  return held;
}

CPageImage* CCapturePipeline::Acquire(const DEVMODEW& devmode) {
  const uint64_t need = CPageImage::BytesFor(devmode);
  if (need == 0) return nullptr;
  std::unique_lock lock(m_mutex);
  const size_t poolSize = m_limits.encoders + 1;
  size_t chosen = SIZE_MAX;
  for (;;) {
    // An idle image that already holds enough memory, the smallest such.
    for (size_t i = 0; i < m_slots.size(); ++i) {
      const Slot& s = m_slots[i];
      if (!s.busy && s.image->MappingSize() >= need &&
          (chosen == SIZE_MAX || s.image->MappingSize() < m_slots[chosen].image->MappingSize()))
        chosen = i;
    }
    if (chosen != SIZE_MAX) {
      // Reusing it adds no image memory, but PNGs waiting to be sent may
      // have filled the budget meanwhile: other idle images go first.
      uint64_t total = BytesHeldLocked() + m_pngBytesWaiting;
      bool busy = false;
      for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& s = m_slots[i];
        busy = busy || s.busy;
        if (i == chosen || s.busy || total <= m_limits.memoryBudget || s.image->MappingSize() == 0) continue;
        total -= s.image->MappingSize();
        s.image->Teardown();
      }
      if (total <= m_limits.memoryBudget || (!busy && m_pngBytesWaiting == 0)) break;
      chosen = SIZE_MAX;
    } else {
      // Otherwise an idle image (or a new one) that grows, if the budget
      // allows once other idle images have let go of their memory.
      size_t grow = SIZE_MAX;
      for (size_t i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i].busy && (grow == SIZE_MAX || m_slots[i].image->MappingSize() >
                                                          m_slots[grow].image->MappingSize()))
          grow = i;
      if (grow == SIZE_MAX && m_slots.size() < poolSize) {
        m_slots.push_back(Slot{std::make_unique<CPageImage>(), false});
        ++m_stats.images;
        grow = m_slots.size() - 1;
      }
      if (grow != SIZE_MAX) {
        uint64_t after = BytesHeldLocked() + m_pngBytesWaiting - m_slots[grow].image->MappingSize() + need;
        bool busy = false;
        for (size_t i = 0; i < m_slots.size(); ++i) {
          Slot& s = m_slots[i];
          busy = busy || s.busy;
          if (i == grow || s.busy || after <= m_limits.memoryBudget || s.image->MappingSize() == 0) continue;
          after -= s.image->MappingSize();
          s.image->Teardown();
        }
        // Alone it may exceed the budget; beside other pages' memory, not.
        if (after <= m_limits.memoryBudget || (!busy && m_pngBytesWaiting == 0)) {
          chosen = grow;
          break;
        }
      }
    }
    // Until an encoder gives an image back or the sender a PNG.
    const uint64_t releases = m_releases;
    if (!WaitUnlessCancelled(lock, [&] { return m_releases != releases; })) return nullptr;
  }
  Slot& slot = m_slots[chosen];
  slot.busy = true;
  CPageImage* image = slot.image.get();
  // Under the lock: encoders sum every image's mapping when they weigh
  // waiting PNGs against the budget, this one's included.
  const bool prepared = image->Prepare(devmode);
  if (!prepared) {
    ReleaseLocked(image);
    return nullptr;
  }
  unsigned inUse = 0;
  for (const Slot& s : m_slots) inUse += s.busy ? 1 : 0;
  m_stats.imagesInUse = std::max(m_stats.imagesInUse, inUse);
  m_stats.bytesHeld = std::max(m_stats.bytesHeld, BytesHeldLocked() + m_pngBytesWaiting);
  return image;
}

void CCapturePipeline::ReleaseLocked(CPageImage* image) {
  for (Slot& s : m_slots)
    if (s.image.get() == image) {
      s.image->Close();
      s.busy = false;
    }
  ++m_releases;
  m_changed.notify_all();
}

void CCapturePipeline::Release(CPageImage* image) {
  std::lock_guard lock(m_mutex);
  ReleaseLocked(image);
}

void CCapturePipeline::StartThreads() {
  if (!m_encoders.empty() || m_limits.encoders == 0) return;
  const platform::ThreadSignalsBlocked blocked;  // the new threads inherit the mask
  try {
    m_sender = std::thread([this] { RunSender(); });
    for (unsigned i = 0; i < m_limits.encoders; ++i) m_encoders.emplace_back([this] { RunEncoder(); });
    // Without compressors the encoders compress their blocks themselves.
    m_compressors.Start(m_limits.compressors);
  } catch (const std::system_error& e) {
    // No threads to be had: this document is captured one page at a time.
    std::fprintf(stderr, "WARNING: page encoders could not be started (%s); pages are encoded one by one\n",
                 e.what());
    StopThreads();
  }
}

void CCapturePipeline::StopThreads() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& t : m_encoders) t.join();
  if (m_sender.joinable()) m_sender.join();
  m_encoders.clear();
  m_compressors.Stop();
  std::lock_guard lock(m_mutex);
  m_stopping = false;
}

void CCapturePipeline::QueueStartPage(const pipe_protocol::Devmode& devmode, bool inDocument) {
  Message message;
  message.devmode = devmode;
  message.inDocument = inDocument;
  StartThreads();
  if (m_encoders.empty()) {
    Deliver(message);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_toSend.push_back(std::move(message));
  }
  m_changed.notify_all();
}

void CCapturePipeline::QueueEndPage(CPageImage* image, const pipe_protocol::Devmode& devmode, bool inDocument,
                                    PngSpeed speed) {
  auto page = std::make_shared<Page>();
  page->image = image;
  page->speed = speed;
  Message message;
  message.endPage = true;
  message.devmode = devmode;
  message.inDocument = inDocument;
  message.page = page;
  StartThreads();
  const bool threaded = !m_encoders.empty();
  std::unique_lock lock(m_mutex);
  const auto room = [&] {
    return m_inFlight < m_limits.encoders && m_unsent < std::max(m_limits.unsent, 1u);
  };
  if (threaded && !WaitUnlessCancelled(lock, room)) {
    ReleaseLocked(image);
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "PAGE%04u.PNG", m_pageNumber++);
  page->name = name;
  ++m_inFlight;
  ++m_unsent;
  m_stats.pagesInFlight = std::max(m_stats.pagesInFlight, m_inFlight);
  m_stats.pagesUnsent = std::max(m_stats.pagesUnsent, m_unsent);
  page->inBlocks = threaded;
  if (!threaded) {
    lock.unlock();
    Encode(*page);
    Deliver(message);
    return;
  }
  m_toEncode.push_back(page);
  m_toSend.push_back(std::move(message));
  lock.unlock();
  m_changed.notify_all();
}

void CCapturePipeline::Encode(Page& page) {
  if (m_beforeEncode) m_beforeEncode(page.name);
  if (!m_dropping) {
    page.png = platform::SealedFile::Create(page.name);
    if (!page.png.IsOpen()) {
      page.failure = std::string("no memory file could be made for it: ") + std::strerror(errno);
    } else if (!page.image->WritePng(page.png.Fd(), page.speed, &m_dropping, page.inBlocks ? &m_compressors : nullptr)) {
      page.failure = std::string("its PNG could not be written: ") + std::strerror(errno);
    } else if (!page.png.Seal()) {
      page.failure = std::string("its PNG could not be sealed: ") + std::strerror(errno);
    } else {
      uint64_t bytes = 0;
      page.written = page.png.Size(bytes);
      if (!page.written) page.failure = std::string("its PNG could not be measured: ") + std::strerror(errno);
      page.pngBytes = page.written ? bytes : 0;
    }
    // Nothing of a page that is not whole is kept, let alone named.
    if (!page.written) page.png.Close();
    // White for the next page drawn into it, here rather than on the driver's thread.
    if (page.inBlocks) page.image->Whiten();
  }
  std::lock_guard lock(m_mutex);
  m_pngBytesWaiting += page.pngBytes;
  m_stats.pngBytesWaiting = std::max(m_stats.pngBytesWaiting, m_pngBytesWaiting);
  ReleaseLocked(page.image);
  // The PNG now holds memory of its own: idle images give theirs back
  // while the budget is passed.
  for (Slot& s : m_slots) {
    if (BytesHeldLocked() + m_pngBytesWaiting <= m_limits.memoryBudget) break;
    if (!s.busy && s.image->MappingSize() != 0) s.image->Teardown();
  }
  page.image = nullptr;
  page.done = true;
  --m_inFlight;
}

void CCapturePipeline::Fail(const std::string& why) {
  if (m_failed.exchange(true)) return;
  m_dropping = true;
  std::fprintf(stderr, "ERROR: %s; the document is not passed on\n", why.c_str());
}

void CCapturePipeline::FailDocument(const std::string& why, bool daemonGone) {
  if (m_failed) return;
  if (daemonGone) m_daemonGone = true;
  Fail(why);
  // A closed connection is how the daemon learns to discard the job.
  m_pipe().Close();
}

namespace {

// The daemon is not there to answer, as opposed to having refused.
bool Away(const PipeReply& reply) {
  return reply.status != PipeReply::Status::kAnswered && reply.status != PipeReply::Status::kBroken;
}

}  // namespace

void CCapturePipeline::Deliver(Message& message) {
  CPipeClient& pipe = m_pipe();
  // Inside a document only its own connection counts: a new one would
  // reach a daemon that never heard of the document.
  const bool lost = message.inDocument && !pipe.IsOpen();
  if (!message.endPage) {
    if (m_dropping) return;
    if (lost) FailDocument("VexaPrintDaemon went away during the document", true);
    else if (!pipe.SendStartPage(message.devmode) && message.inDocument)
      FailDocument("VexaPrintDaemon stopped taking the document", Away(pipe.LastReply()));
    return;
  }
  Page& page = *message.page;
  if (!m_dropping) {
    if (!page.written) {
      if (message.inDocument) FailDocument(page.name + " of the document was not captured: " + page.failure, false);
    } else if (lost) {
      FailDocument("VexaPrintDaemon went away before " + page.name, true);
    } else if (!(pipe.Open() && pipe.SendEndPage(Utf8ToUtf16(page.name), page.png.Fd(), message.devmode)) &&
               message.inDocument) {
      const bool away = Away(pipe.LastReply());
      FailDocument(away ? "VexaPrintDaemon stopped taking the document at " + page.name
                        : "VexaPrintDaemon refused " + page.name + " (it could not store it; its event log says why)",
                   away);
    }
  }
  // Sent or not, this process is done with the page's memory.
  page.png.Close();
  std::lock_guard lock(m_mutex);
  m_pngBytesWaiting -= page.pngBytes;
  page.pngBytes = 0;
  --m_unsent;
  ++m_releases;  // a start of page may be waiting for this memory
  m_changed.notify_all();
}

void CCapturePipeline::RunEncoder() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_stopping || !m_toEncode.empty(); });
    if (m_toEncode.empty()) return;
    std::shared_ptr<Page> page = std::move(m_toEncode.front());
    m_toEncode.pop_front();
    lock.unlock();
    Encode(*page);
    lock.lock();
    m_changed.notify_all();
  }
}

void CCapturePipeline::RunSender() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    const auto ready = [&] {
      return !m_toSend.empty() && (!m_toSend.front().endPage || m_toSend.front().page->done);
    };
    m_changed.wait(lock, [&] { return ready() || (m_stopping && m_toSend.empty()); });
    if (!ready()) return;
    Message message = std::move(m_toSend.front());
    m_toSend.pop_front();
    m_sending = true;
    lock.unlock();
    Deliver(message);
    lock.lock();
    m_sending = false;
    m_changed.notify_all();
  }
}

bool CCapturePipeline::Finish() {
  m_pageNumber = 0;
  if (!m_encoders.empty()) {
    {
      const auto drained = [&] { return m_toSend.empty() && !m_sending; };
      std::unique_lock lock(m_mutex);
      // Cancelled: what is left is dropped, which the sender does at once.
      if (!WaitUnlessCancelled(lock, drained)) m_changed.wait(lock, drained);
    }
    StopThreads();
  }
  return !m_failed && !m_cancelSeen;
}

void CCapturePipeline::Abort() {
  m_pageNumber = 0;
  m_dropping = true;
  if (!m_encoders.empty()) {
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_toSend.empty() && !m_sending; });
    }
    StopThreads();
  }
  m_dropping = m_failed.load();
}

void CCapturePipeline::Teardown() {
  std::lock_guard lock(m_mutex);
  for (Slot& s : m_slots)
    if (!s.busy) s.image->Teardown();
}
