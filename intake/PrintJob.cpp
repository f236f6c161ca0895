/*
 * Builds one job package: a ticket is started, a zip archive opened, pages are checked and added,
 * then the ticket is written as Metadata.xml and the archive closed. m_package is set only while
 * the archive is open, while m_packagePath outlives it so that the file can still be found.
 * m_failure keeps the first cause and stops further pages and metadata; BeginTicket clears it, so
 * it has to come first for a new job.
 */
#include "intake/PrintJob.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "platform/HostInfo.h"
#include "platform/SealedFile.h"
#include "platform/PrinterDriver.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemLog.h"
#include "serialization/Strings.h"
#include "serialization/XmlOstream.h"

namespace {

// The block is copied, not cast, so the byte array needs no DEVMODEW alignment; the assertion
// keeps the copy within dm.
DEVMODEW Fields(const pipe_protocol::Devmode& block) {
  DEVMODEW dm{};
  static_assert(sizeof(DEVMODEW) == pipe_protocol::kDevmodeSize, "the pipe carries the public part");
  std::memcpy(&dm, block.data(), block.size());
  return dm;
}

// The array may be full and carry no terminator, so the loop ends at the first NUL or at the
// array's end.
std::u16string FormName(const DEVMODEW& dm) {
  std::u16string name;
  for (char16_t c : dm.dmFormName) {
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

// Turns each byte into one unit, which is right for ASCII only; the callers pass the host's IPv4
// address and page entry names.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A peer's label for the log: control characters and the quote shown as '?'.
std::string Printable(const std::u16string& text) {
  std::u16string shown = text;
  // A line feed in the label becomes '?', so a label can neither split a log line nor end its
  // quotes early.
  for (char16_t& c : shown)
    if (c < 0x20 || c == 0x7F || c == u'"') c = u'?';
  return Utf16ToUtf8(shown);
}

// A PNG begins with its signature and ends with its IEND chunk; a page cut
// short (a torn write) does not.
bool IsWholePng(int fd, uint64_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  uint8_t head[8], tail[12];
  // With fewer than 20 bytes the two reads would overlap, and below 12 the unsigned size - sizeof
  // tail would wrap to a huge offset.
  if (size < sizeof head + sizeof tail) return false;
  return platform::ReadAt(fd, head, sizeof head, 0) == static_cast<long>(sizeof head) &&
         platform::ReadAt(fd, tail, sizeof tail, size - sizeof tail) == static_cast<long>(sizeof tail) &&
         std::memcmp(head, kSignature, sizeof head) == 0 && std::memcmp(tail, kEnd, sizeof tail) == 0;
}

}  // namespace

CPrintJob::~CPrintJob() {
  // A package still open is closed; its file stays where it is.
  if (m_package) m_package->Close();
}

std::string CPrintJob::Describe() const { return "print job \"" + Utf16ToUtf8(m_ticket.DocName) + "\""; }

void CPrintJob::Fail(const std::string& reason) {
  if (!m_failure.empty()) return;  // the first cause is the one to report
  // HasFailed only tests this string for emptiness, so a caller must give a reason that is not
  // empty.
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
  // dmFields flags the members the block really sets; one whose bit is clear is not copied.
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

bool CPrintJob::StorePage(const std::u16string& name, platform::PassedDescriptors& passed) {
  platform::PassedDescriptors page = std::move(passed);  // closed when this returns
  passed.Clear();
  if (!m_package || HasFailed()) return false;
  char entry[32];
  // The number is the count of pages stored so far: the first page is PAGE0000.PNG, the thirteenth
  // PAGE0012.PNG. A refused page adds nothing to the count.
  std::snprintf(entry, sizeof entry, "PAGE%04d.PNG", static_cast<int>(m_ticket.FixedPages.GetCount()));
  const std::string what = "page " + std::string(entry) + " (\"" + Printable(name) + "\")";
  if (page.foreign) {
    Fail(what + " came with control data other than its descriptor");
    return false;
  }
  if (page.descriptors.size() != 1) {
    Fail(what + " came with " + std::to_string(page.descriptors.size()) + " descriptors instead of one");
    return false;
  }
  const int fd = page.descriptors.front().Get();
  uint64_t size = 0;
  std::string why;
  // This check comes first because the seals freeze the contents: what IsWholePng reads is then
  // what AddPage stores. It also fills in size, which both of them need.
  if (!platform::CheckSealedFile(fd, pipe_protocol::kMaxPageFileBytes, size, why)) {
    Fail(what + " was refused: it " + why);
    return false;
  }
  if (!IsWholePng(fd, size)) {
    Fail(what + " was refused: it is not a whole PNG image (torn or cut short)");
    return false;
  }
  if (!m_package->AddPage(entry, fd, size, why)) {
    Fail(what + " could not be stored: " + why);
    return false;
  }
  // The page is described by m_devmode, so the block sent with this EndPage must be set before the
  // call, as Dispatch does.
  const DEVMODEW dm = Fields(m_devmode);
  CFixedPage fixed;
  fixed.Filename = Widen(entry);
  fixed.Orientation = dm.dmOrientation;
  fixed.PaperSize = dm.dmPaperSize;
  fixed.PaperLength = dm.dmPaperLength;
  fixed.PaperWidth = dm.dmPaperWidth;
  fixed.FormName = FormName(dm);
  fixed.Color = dm.dmColor;
  fixed.ResolutionX = dm.dmPrintQuality;
  fixed.ResolutionY = dm.dmYResolution;
  // Paper sizes are in tenths of a millimetre, 254 to the inch. A4 at 600 dpi gives 600 * 2100 /
  // 254 = 4960 pixels across and 2970 * 600 / 254 = 7015 along, both rounded down.
  const int32_t across = dm.dmPrintQuality * dm.dmPaperWidth / 254;
  const int32_t along = dm.dmPaperLength * dm.dmYResolution / 254;
  // Orientation 1 is portrait and gives 4960 by 7015 for that page; any other value swaps the two.
  fixed.LogPixelsX = dm.dmOrientation == 1 ? across : along;
  fixed.LogPixelsY = dm.dmOrientation == 1 ? along : across;
  m_ticket.FixedPages.Add(fixed);
  m_ticket.TotalPages = static_cast<int32_t>(m_ticket.FixedPages.GetCount());
  return true;
}

void CPrintJob::DeletePackageFile() {
  // An open package is left alone, since Discard deals with that case; an empty path means there
  // is no file to delete.
  if (m_package || m_packagePath.empty()) return;
  const std::string path = Utf16ToUtf8(m_packagePath);
  std::string why;
  if (!platform::RemoveOwnFile(path, why)) {
    platform::WriteSystemLog(platform::LogLevel::kError,
                             Describe() + ": the package " + path + " could not be deleted: " + why);
  }
}

void CPrintJob::CompleteTicket(const pipe_protocol::Devmode& devmode, const std::u16string& username,
                               bool haveUsername) {
  // Only the copy count is taken from this last block; paper, colour and duplex stay as
  // BeginTicket set them.
  const DEVMODEW dm = Fields(devmode);
  if (dm.dmFields & DM_COPIES) m_ticket.Copies = dm.dmCopies;
  if (haveUsername) m_ticket.Username = username;
}

// Writes the ticket as it stands now, so it must follow the last page and CompleteTicket, and
// precede ClosePackage because the entry goes into the open archive.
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
  // Tested after close, so that an error which shows only when the entry is finished fails the job
  // too.
  if (!out.good()) {
    Fail("Metadata.xml could not be written into the package " + m_package->GetPath());
    return false;
  }
  return true;
}

bool CPrintJob::ClosePackage() {
  if (!m_package) return true;
  const bool closed = m_package->Close();
  // The message takes its path from the package, so the reset has to wait. The package is released
  // even when closing failed, which leaves HasPackage false and makes a second call a harmless
  // true.
  if (!closed) Fail("the package " + m_package->GetPath() + " could not be finished");
  m_package.reset();
  return closed;
}

void CPrintJob::Discard(const std::string& why) {
  if (!m_package) return;
  // Copied because the package is gone by the time the file is removed and the log line written.
  const std::string path = m_package->GetPath();
  m_package->Close();
  m_package.reset();
  std::string cause;
  const bool removed = platform::RemoveOwnFile(path, cause);
  platform::WriteSystemLog(platform::LogLevel::kWarning,
                           Describe() + " discarded (" + why + "): " +
                               (removed ? "its package " + path + " was deleted"
                                        : "its package " + path + " could not be deleted: " + cause));
  // With the path cleared, a later DeletePackageFile finds nothing to do.
  m_packagePath.clear();
}
