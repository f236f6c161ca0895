#include "plugin/PageCapture.h"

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
    TakeDevmode(devmode);
    if (!Pipe().SendStartDoc(documentName, jobId, m_lastDevmode)) {
      platform::SetLastError(ERROR_NOT_READY);
      return false;
    }
  } else if (!documentName && jobId == 0) {
    pipe_protocol::Devmode current{};
    if (devmode) std::memcpy(current.data(), devmode, pipe_protocol::kDevmodeSize);
    Pipe().SendResetDevMode(current);
  }
  return true;
}

void CPageCapture::StartPage(const DEVMODEW* devmode) {
  if (m_page.IsOpen()) FinishPage();
  if (!devmode || !m_page.Prepare(*devmode)) {
    std::fprintf(stderr, "ERROR: the page image could not be prepared; the page is not captured\n");
    return;
  }
  TakeDevmode(devmode);
  Pipe().SendStartPage(m_lastDevmode);
}

void CPageCapture::PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters) {
  m_page.PutBand(bits, header, parameters);
}

void CPageCapture::FinishPage() {
  if (!m_page.IsOpen()) return;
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
  if (connected) m_pipe.SendEndPage(Utf8ToUtf16(path), m_lastDevmode);
}

void CPageCapture::EndDoc(const DEVMODEW* devmode) {
  if (m_page.IsOpen()) FinishPage();
  TakeDevmode(devmode);
  if (Pipe().Open()) m_pipe.SendEndDoc(m_lastDevmode);
}

void CPageCapture::Teardown() {
  m_pipe.Close();
  m_page.Teardown();
}
