#include "plugin/PageCapture.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ProcessIdentity.h"
#include "platform/Strings.h"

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
  m_pipe.SetEndDocTimeout(pipe_protocol::EndDocTimeoutFrom(std::getenv(pipe_protocol::kEndDocTimeoutVariable)));
}

std::string CPageCapture::ReasonText(const std::u16string& reason) {
  std::string text = Utf16ToUtf8(reason);
  // The spooler reads its log line by line and acts on some prefixes: a
  // reason must stay one line of plain text.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text.empty() ? "no reason given" : text;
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
      const PipeReply& reply = m_pipe.LastReply();
      platform::SetLastError(reply.status == PipeReply::Status::kAnswered ? ERROR_REQUEST_REFUSED
                             : reply.status == PipeReply::Status::kBroken ? ERROR_INVALID_DATA
                                                                          : ERROR_NOT_READY);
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
    const DWORD error = cancelled ? ERROR_CANCELLED : m_pipeline.DaemonGone() ? ERROR_BROKEN_PIPE : ERROR_GEN_FAILURE;
    m_pipeline.ClearFailure();
    if (failed) platform::SetLastError(error);
    return !failed;
  }
  if (!inDocument) {
    // The daemon keeps no job for it; the answer changes nothing.
    Pipe().Exchange(pipe_protocol::kEndDoc, {}, 0, m_lastDevmode);
    return true;
  }
  // Only the document's own connection holds its job: a new one would be
  // answered for a job the daemon never had.
  const PipeReply reply = m_pipe.IsOpen() ? m_pipe.Exchange(pipe_protocol::kEndDoc, {}, 0, m_lastDevmode)
                                          : PipeReply{PipeReply::Status::kLost, 0, {}};
  DWORD error = ERROR_REQUEST_REFUSED;
  switch (reply.status) {
    case PipeReply::Status::kAnswered:
      if (reply.code == pipe_protocol::kAccepted) return true;
      if (reply.code == pipe_protocol::kKept) {
        std::fprintf(stderr, "INFO: kept by VexaPrintDaemon; it is sent when the server can be reached: %s\n",
                     ReasonText(reply.reason).c_str());
        return true;
      }
      std::fprintf(stderr, "ERROR: VexaPrintDaemon %s the document: %s\n",
                   reply.code == pipe_protocol::kDiscarded ? "discarded" : "refused", ReasonText(reply.reason).c_str());
      break;
    case PipeReply::Status::kTimedOut:
      std::fprintf(stderr,
                   "ERROR: VexaPrintDaemon did not answer the end of the document within %u s; the job fails "
                   "(its event log says whether it was sent)\n",
                   (m_pipe.GetEndDocTimeout() + 999) / 1000);
      error = ERROR_TIMEOUT;
      break;
    case PipeReply::Status::kBroken:
      std::fprintf(stderr, "ERROR: VexaPrintDaemon's answer to the end of the document is not one of this release\n");
      error = ERROR_INVALID_DATA;
      break;
    case PipeReply::Status::kNoDaemon:
    case PipeReply::Status::kLost:
      // The filter holds the job: the daemon quit before it said what
      // became of the document.
      std::fprintf(stderr, "ERROR: VexaPrintDaemon went away before it confirmed the end of the document\n");
      error = ERROR_BROKEN_PIPE;
      break;
  }
  m_pipe.Close();
  platform::SetLastError(error);
  return false;
}

void CPageCapture::Teardown() {
  m_surface = nullptr;  // the host's surface may be gone by now
  DropPage();
  m_pipeline.Abort();
  m_pipe.Close();
  m_pipeline.Teardown();
}
