#include "plugin/PageCapture.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileAccess.h"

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
    const unsigned long uid = owner && *owner ? std::strtoul(owner, &end, 10) : ::geteuid();
    // A malformed value names nobody's daemon rather than some default one.
    const bool valid = !owner || !*owner || (end && *end == '\0' && uid < static_cast<unsigned long>(uid_t(-1)));
    m_pipe.SetPipe(name && *name ? name : pipe_protocol::kPipeName, valid ? static_cast<uid_t>(uid) : uid_t(-1));
  }
  return m_pipe;
}

void CPageCapture::TakeDevmode(const DEVMODEW* devmode) {
  if (devmode) std::memcpy(m_lastDevmode.data(), devmode, pipe_protocol::kDevmodeSize);
  else m_lastDevmode.fill(0);
}

bool CPageCapture::StartDoc(const DEVMODEW* devmode, const char16_t* documentName, DWORD jobId) {
  if (documentName && jobId != 0) {
    if (m_page.IsOpen()) DropPage();  // left over from a document that never ended
    m_inDocument = false;
    m_failed = false;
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

void CPageCapture::Fail() {
  if (m_failed) return;
  m_failed = true;
  std::fprintf(stderr, "ERROR: VexaPrintDaemon stopped taking the document; it is not passed on\n");
  // A closed connection is how the daemon learns to discard the job.
  m_pipe.Close();
}

void CPageCapture::StartPage(const DEVMODEW* devmode) {
  if (m_page.IsOpen()) FinishPage();
  if (m_failed) return;
  if (!devmode || !m_page.Prepare(*devmode)) {
    std::fprintf(stderr, "ERROR: the page image could not be prepared; the page is not captured\n");
    return;
  }
  TakeDevmode(devmode);
  if (!Pipe().SendStartPage(m_lastDevmode) && m_inDocument) Fail();
}

void CPageCapture::PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters) {
  m_page.PutBand(bits, header, parameters);
}

bool CPageCapture::FinishPage() {
  if (!m_page.IsOpen()) return !m_failed;
  if (m_failed) {
    DropPage();
    return false;
  }
  std::string folder;
  if (!platform::MakePrivateFolder(platform::TemporaryFolder(), "VexuUni", folder)) {
    std::fprintf(stderr, "ERROR: no page folder in %s\n", platform::TemporaryFolder().c_str());
    folder.clear();
  }
  const std::string path = m_page.Finish(folder);
  const bool connected = Pipe().Open();
  // The daemon runs as the desktop user, not as the spooler's account: let
  // it read the page and remove it once stored. Without the entries it
  // cannot store the page, which it reports; printing goes on. Only the
  // listener whose credentials the client verified is ever granted access.
  const long daemonUid = connected ? m_pipe.ServerUid() : -1;
  if (daemonUid > 0 && static_cast<uid_t>(daemonUid) != ::geteuid() && !folder.empty()) {
    platform::GrantUserAccess(folder, static_cast<uid_t>(daemonUid), true);
    platform::GrantUserAccess(path, static_cast<uid_t>(daemonUid), false);
  }
  if (connected && m_pipe.SendEndPage(Utf8ToUtf16(path), m_lastDevmode)) return true;
  // Nobody will collect this file: it must not stay in the shared folder.
  if (!folder.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    std::fprintf(stderr, "ERROR: could not delete the page file %s: %s\n", path.c_str(), std::strerror(errno));
  if (m_inDocument) Fail();
  return !m_failed;
}

bool CPageCapture::EndDoc(const DEVMODEW* devmode, bool aborted) {
  if (!aborted && m_page.IsOpen()) FinishPage();
  TakeDevmode(devmode);
  const bool inDocument = m_inDocument;
  m_inDocument = false;
  if (aborted || m_failed) {
    if (m_page.IsOpen()) DropPage();
    if (inDocument) m_pipe.Close();
    const bool failed = m_failed && !aborted;
    m_failed = false;
    if (failed) platform::SetLastError(ERROR_BROKEN_PIPE);
    return !failed;
  }
  const bool ended = Pipe().Open() && m_pipe.SendEndDoc(m_lastDevmode);
  if (ended || !inDocument) return true;
  std::fprintf(stderr, "ERROR: the print service did not confirm the end of the document\n");
  m_pipe.Close();
  platform::SetLastError(ERROR_BROKEN_PIPE);
  return false;
}

void CPageCapture::Teardown() {
  m_pipe.Close();
  m_page.Teardown();
}
