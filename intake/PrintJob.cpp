#include "intake/PrintJob.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/HostInfo.h"
#include "platform/OwnedFile.h"
#include "platform/PrinterDriver.h"
#include "platform/SystemLog.h"
#include "serialization/Strings.h"
#include "serialization/XmlOstream.h"

namespace {

DEVMODEW Fields(const pipe_protocol::Devmode& block) {
  DEVMODEW dm{};
  static_assert(sizeof(DEVMODEW) == pipe_protocol::kDevmodeSize, "the pipe carries the public part");
  std::memcpy(&dm, block.data(), block.size());
  return dm;
}

std::u16string FormName(const DEVMODEW& dm) {
  std::u16string name;
  for (char16_t c : dm.dmFormName) {
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

CPrintJob::~CPrintJob() {
  // A package still open is closed; its file stays where it is.
  if (m_package) m_package->Close();
}

std::string CPrintJob::Describe() const { return "print job \"" + Utf16ToUtf8(m_ticket.DocName) + "\""; }

void CPrintJob::Fail(const std::string& reason) {
  if (!m_failure.empty()) return;  // the first cause is the one to report
  m_failure = reason;
  platform::WriteSystemLog(platform::LogLevel::kError, Describe() + " failed: " + reason);
}

void CPrintJob::BeginTicket(const std::u16string& documentName, const pipe_protocol::Devmode& devmode) {
  m_failure.clear();
  m_ticket.Username.clear();
  m_ticket.FormName.clear();
  m_ticket.ComputerName.clear();
  m_ticket.IP.clear();
  m_ticket.FixedPages.Clear();
  m_ticket.DocName = documentName;
  m_ticket.SubmitTime = CTime::GetCurrentTime();
  // The page count is this job's own from the start: a job without pages
  // must not carry the previous job's count to the server.
  m_ticket.TotalPages = 0;
  m_ticket.IP = Widen(platform::HostIPv4Address());
  m_ticket.ComputerName = Utf8ToUtf16(platform::ComputerName());
  const DEVMODEW dm = Fields(devmode);
  if (dm.dmFields & DM_COPIES) m_ticket.Copies = dm.dmCopies;
  if (dm.dmFields & DM_DUPLEX) m_ticket.Duplex = dm.dmDuplex;
  if (dm.dmFields & DM_COLOR) m_ticket.Color = dm.dmColor;
  if (dm.dmFields & DM_PAPERSIZE) m_ticket.PaperSize = dm.dmPaperSize;
  if (dm.dmFields & DM_FORMNAME) m_ticket.FormName = FormName(dm);
  if (dm.dmFields & DM_PRINTQUALITY) {
    m_ticket.PrintQuality = dm.dmPrintQuality;
    m_ticket.YResolution = dm.dmYResolution;
  }
}

bool CPrintJob::OpenPackage(const std::string& folder) {
  // A package left open by an unfinished job on this connection is closed
  // and left behind; its failure is no part of the new job.
  if (m_package && !m_package->Close()) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "an unfinished job package could not be finished");
  }
  m_package.reset();
  m_package = CJobPackage::Create(folder);
  if (!m_package) {
    platform::WriteSystemLog(platform::LogLevel::kError,
                             Describe() + " refused: no job package can be created in " + folder);
    return false;
  }
  m_packagePath = Utf8ToUtf16(m_package->GetPath());
  return true;
}

bool CPrintJob::StorePage(const std::u16string& path, uid_t owner, const std::string& packageFolder) {
  if (!m_package || HasFailed()) return false;
  const std::string where = Utf16ToUtf8(path);
  auto skip = [&](const std::string& why) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             Describe() + ": page file " + where + " skipped: it " + why);
    return false;
  };
  // The path comes from another process: only a regular file of the peer's
  // own, in a folder of its own, is read, and only that file is deleted.
  std::string why;
  platform::OwnedFile file = platform::OwnedFile::Open(where, owner, why);
  if (!file.IsOpen()) return skip(why);
  if (file.Size() > pipe_protocol::kMaxPageFileBytes) return skip("is larger than any page image");
  if (file.IsInFolder(packageFolder)) return skip("lies in the daemon's own package folder");

  char entry[32];
  std::snprintf(entry, sizeof entry, "PAGE%04d.PNG", static_cast<int>(m_ticket.FixedPages.GetCount()));
  if (!m_package->AddFile(entry, file, pipe_protocol::kMaxPageFileBytes, why)) {
    Fail("page " + std::string(entry) + " from " + where + " could not be stored: " + why);
    return false;
  }
  const DEVMODEW dm = Fields(m_devmode);
  CFixedPage page;
  page.Filename = Widen(entry);
  page.Orientation = dm.dmOrientation;
  page.PaperSize = dm.dmPaperSize;
  page.PaperLength = dm.dmPaperLength;
  page.PaperWidth = dm.dmPaperWidth;
  page.FormName = FormName(dm);
  page.Color = dm.dmColor;
  page.ResolutionX = dm.dmPrintQuality;
  page.ResolutionY = dm.dmYResolution;
  const int32_t across = dm.dmPrintQuality * dm.dmPaperWidth / 254;
  const int32_t along = dm.dmPaperLength * dm.dmYResolution / 254;
  page.LogPixelsX = dm.dmOrientation == 1 ? across : along;
  page.LogPixelsY = dm.dmOrientation == 1 ? along : across;
  m_ticket.FixedPages.Add(page);
  m_ticket.TotalPages = static_cast<int32_t>(m_ticket.FixedPages.GetCount());
  if (!file.RemoveIfUnchanged()) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             Describe() + ": stored page file " + where + " could not be removed");
  }
  return true;
}

void CPrintJob::CompleteTicket(const pipe_protocol::Devmode& devmode, const std::u16string& username,
                               bool haveUsername) {
  const DEVMODEW dm = Fields(devmode);
  if (dm.dmFields & DM_COPIES) m_ticket.Copies = dm.dmCopies;
  if (haveUsername) m_ticket.Username = username;
}

bool CPrintJob::WriteMetadata() {
  if (!m_package) return false;
  if (HasFailed()) return false;  // an incomplete package gets no ticket that would pass it as whole
  COstreamOnXml xml(u"Metadata");
  if (!WriteMembers(m_ticket, xml)) {
    Fail("the job ticket could not be written as XML");
    return false;
  }
  xml.GetDocument().AddDeclaration();
  const std::u16string text = xml.GetDocument().ToText();
  basic_zipfstream<char16_t> out(m_package->GetZip(), "Metadata.xml");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out.good()) {
    Fail("Metadata.xml could not be written into the package " + m_package->GetPath());
    return false;
  }
  return true;
}

bool CPrintJob::ClosePackage() {
  if (!m_package) return true;
  const bool closed = m_package->Close();
  if (!closed) Fail("the package " + m_package->GetPath() + " could not be finished");
  m_package.reset();
  return closed;
}

void CPrintJob::Discard(const std::string& why) {
  if (!m_package) return;
  const std::string path = m_package->GetPath();
  m_package->Close();
  m_package.reset();
  const bool removed = ::unlink(path.c_str()) == 0;
  platform::WriteSystemLog(platform::LogLevel::kWarning,
                           Describe() + " discarded (" + why + "): " +
                               (removed ? "its package " + path + " was deleted"
                                        : "its package " + path + " could not be deleted"));
  m_packagePath.clear();
}
