#include "plugin/PageCapture.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ProcessIdentity.h"

CPageCapture& CPageCapture::Instance() {
  // Destroyed when the module is unloaded: the pipe is closed, the mapping freed.
  static CPageCapture capture;
  return capture;
}

CPipeClient& CPageCapture::Pipe() {
  if (!m_pipe.IsOpen()) {
    const char* name = std::getenv("VEXA_PIPE_NAME");
    const char* owner = std::getenv(pipe_protocol::kDaemonUidVariable);
    char* end = nullptr;
    const unsigned long uid = owner && *owner ? std::strtoul(owner, &end, 10) : platform::EffectiveUser();
    // A malformed value names nobody's daemon rather than some default one.
    const bool valid = !owner || !*owner || (end && *end == '\0' && uid < static_cast<unsigned long>(uid_t(-1)));
    m_pipe.SetPipe(name && *name ? name : pipe_protocol::kPipeName, valid ? static_cast<uid_t>(uid) : uid_t(-1));
  }
  return m_pipe;
}

CPageCapture::CPageCapture()
    : m_pipeline([this]() -> CPipeClient& { return Pipe(); }, [this] { return m_surface && EngCheckAbort(m_surface); },
                 CaptureLimits::ForMachine()) {}

void CPageCapture::SetLimits(CaptureLimits limits) {
  m_fixedLimits = true;
  m_pipeline.SetLimits(limits);
}

void CPageCapture::TakeSettings() {
  const char* speed = std::getenv("VEXA_PNG_SPEED");
  m_speed = speed && std::strcmp(speed, "Fast") == 0 ? PngSpeed::kFast : PngSpeed::kStandard;
  if (!m_fixedLimits) m_pipeline.SetLimits(CaptureLimits::ForMachine());
}

void CPageCapture::TakeDevmode(const DEVMODEW* devmode) {
  if (devmode) std::memcpy(m_lastDevmode.data(), devmode, pipe_protocol::kDevmodeSize);
  else m_lastDevmode.fill(0);
}

void CPageCapture::DropPage() {
  if (m_page) m_pipeline.Release(m_page);
  m_page = nullptr;
}

bool CPageCapture::StartDoc(const DEVMODEW* devmode, const char16_t* documentName, DWORD jobId) {
  // Pages before this call (outside any document) go first.
  m_pipeline.Finish();
  if (documentName && jobId != 0) {
    if (m_page) DropPage();  // left over from a document that never ended
    m_inDocument = false;
    m_pipeline.ClearFailure();
    TakeSettings();
    TakeDevmode(devmode);
    if (!Pipe().SendStartDoc(documentName, jobId, m_lastDevmode)) {
      platform::SetLastError(ERROR_NOT_READY);
      return false;
    }
    m_inDocument = true;
  } else if (!documentName && jobId == 0) {
    pipe_protocol::Devmode current{};
    if (devmode) std::memcpy(current.data(), devmode, pipe_protocol::kDevmodeSize);
    Pipe().SendResetDevMode(current);
  }
  return true;
}

void CPageCapture::StartPage(const DEVMODEW* devmode) {
  if (m_page) FinishPage();
  if (m_pipeline.Failed() || m_pipeline.Cancelled()) return;
  m_page = devmode ? m_pipeline.Acquire(*devmode) : nullptr;
  if (!m_page) {
    // A document without this page would pass for whole: it fails.
    if (m_pipeline.Cancelled()) return;
    if (m_inDocument) m_pipeline.Fail("the image of a page could not be prepared (no memory for it?)");
    else std::fprintf(stderr, "ERROR: the page image could not be prepared; the page is not captured\n");
    return;
  }
  TakeDevmode(devmode);
  m_pipeline.QueueStartPage(m_lastDevmode, m_inDocument);
}

void CPageCapture::PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters) {
  if (m_page) m_page->PutBand(bits, header, parameters);
}

bool CPageCapture::FinishPage() {
  if (!m_page) return !m_pipeline.Failed() && !m_pipeline.Cancelled();
  if (m_pipeline.Failed() || m_pipeline.Cancelled()) {
    DropPage();
    return false;
  }
  CPageImage* page = m_page;
  m_page = nullptr;
  m_pipeline.QueueEndPage(page, m_lastDevmode, m_inDocument, m_speed);
  return !m_pipeline.Failed() && !m_pipeline.Cancelled();
}

bool CPageCapture::EndDoc(const DEVMODEW* devmode, bool aborted) {
  if (!aborted && m_page) FinishPage();
  if (aborted) {
    DropPage();
    m_pipeline.Abort();
  } else {
    m_pipeline.Finish();
  }
  // Cancelled while its pages were still on their way: it ends as an
  // aborted document does, but fails, since it was not taken whole.
  const bool cancelled = m_pipeline.Cancelled();
  TakeDevmode(devmode);
  const bool inDocument = m_inDocument;
  m_inDocument = false;
  if (aborted || cancelled || m_pipeline.Failed()) {
    DropPage();
    if (inDocument) m_pipe.Close();
    const bool failed = (m_pipeline.Failed() || cancelled) && !aborted;
    m_pipeline.ClearFailure();
    if (failed) platform::SetLastError(ERROR_BROKEN_PIPE);
    return !failed;
  }
  const std::optional<uint32_t> reply =
      Pipe().Open() ? m_pipe.Exchange(pipe_protocol::kEndDoc, {}, 0, m_lastDevmode) : std::nullopt;
  if (reply == pipe_protocol::kAccepted || !inDocument) return true;
  if (reply) {
    std::fprintf(stderr,
                 "ERROR: VexaPrintDaemon refused the document at its end: a page or its ticket could not be "
                 "stored, so nothing was uploaded (its event log says why)\n");
  } else {
    std::fprintf(stderr, "ERROR: the print service did not confirm the end of the document\n");
  }
  m_pipe.Close();
  platform::SetLastError(ERROR_BROKEN_PIPE);
  return false;
}

void CPageCapture::Teardown() {
  m_surface = nullptr;  // the host's surface may be gone by now
  DropPage();
  m_pipeline.Abort();
  m_pipe.Close();
  m_pipeline.Teardown();
}
