#include "intake/VexaPrintDaemon.h"

#include <cstdio>
#include <cstring>

#include "platform/FileAccess.h"
#include "platform/HostInfo.h"
#include "platform/OwnedFile.h"
#include "platform/PrinterDriver.h"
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

CVexaPrintDaemon::CVexaPrintDaemon() = default;

CVexaPrintDaemon::~CVexaPrintDaemon() {
  Stop();
  // A package still open is closed; its file stays where it is.
  if (m_package) m_package->Close();
}

bool CVexaPrintDaemon::Dispatch(CNamedPipeConnection* connection, const CDataBuffer& request) {
  const CPacketHeader header = CPacketHeader::Load(request.GetData());
  const size_t need = pipe_protocol::BodySize(header.code);
  if (need == 0) return true;  // unknown code: no reply, keep reading
  pipe_protocol::Request r;
  if (!pipe_protocol::ParseRequest(request.GetData(), request.GetLength(), r)) return false;
  switch (header.code) {
    case pipe_protocol::kStartDoc: {
      BeginTicket(r.text, r.devmode);
      m_devmode = r.devmode;
      uint32_t result = OpenPackage() ? pipe_protocol::kAccepted : pipe_protocol::kRefused;
      if (result == pipe_protocol::kAccepted && m_startDoc && m_startDoc(m_ticket) == 0) {
        result = pipe_protocol::kRefused;
      }
      SendReply(connection, header.id, result);
      return true;
    }
    case pipe_protocol::kStartPage:
      m_devmode = r.devmode;
      if (m_startPage) m_startPage(m_ticket);
      SendReply(connection, header.id, pipe_protocol::kAccepted);
      return true;
    case pipe_protocol::kEndPage:
      m_devmode = r.devmode;
      if (!m_package) {
        SendReply(connection, header.id, pipe_protocol::kRefused);
        return true;
      }
      SendReply(connection, header.id, pipe_protocol::kAccepted);
      StorePage(r.text, connection->GetPeerUid());
      return true;
    case pipe_protocol::kEndDoc:
      if (m_package) {
        CompleteTicket(r.devmode);
        WriteMetadata();
        ClosePackage();
        if (m_endDoc) m_endDoc(m_ticket, m_packagePath);
      }
      SendReply(connection, header.id, pipe_protocol::kAccepted);
      return true;
    case pipe_protocol::kResetDevMode:
      m_devmode = r.devmode;
      SendReply(connection, header.id, pipe_protocol::kAccepted);
      return true;
  }
  return true;
}

void CVexaPrintDaemon::BeginTicket(const std::u16string& documentName, const pipe_protocol::Devmode& devmode) {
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

bool CVexaPrintDaemon::OpenPackage() {
  ClosePackage();
  m_package = CJobPackage::Create(m_packageFolder.empty() ? platform::TemporaryFolder() : m_packageFolder);
  if (!m_package) return false;
  m_packagePath = Utf8ToUtf16(m_package->GetPath());
  return true;
}

bool CVexaPrintDaemon::StorePage(const std::u16string& path, uid_t owner) {
  // Only a regular file of the peer's own is read, and only that file is
  // ever deleted: the path comes from another process.
  platform::OwnedFile file = platform::OwnedFile::Open(Utf16ToUtf8(path), owner);
  if (!file.IsOpen()) return false;
  char entry[32];
  std::snprintf(entry, sizeof entry, "PAGE%04d.PNG", static_cast<int>(m_ticket.FixedPages.GetCount()));
  if (!m_package->AddFile(entry, file)) return false;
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
  file.RemoveIfUnchanged();
  return true;
}

void CVexaPrintDaemon::CompleteTicket(const pipe_protocol::Devmode& devmode) {
  const DEVMODEW dm = Fields(devmode);
  if (dm.dmFields & DM_COPIES) m_ticket.Copies = dm.dmCopies;
  if (m_getUsername) m_ticket.Username = m_getUsername().value_or(std::u16string());
}

bool CVexaPrintDaemon::WriteMetadata() {
  if (!m_package) return false;
  COstreamOnXml xml(u"Metadata");
  if (!WriteMembers(m_ticket, xml)) return false;  // no Metadata.xml; the package still goes on
  xml.GetDocument().AddDeclaration();
  const std::u16string text = xml.GetDocument().ToText();
  basic_zipfstream<char16_t> out(m_package->GetZip(), "Metadata.xml");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return out.good();
}

void CVexaPrintDaemon::ClosePackage() {
  if (!m_package) return;
  m_package->Close();
  m_package.reset();
}
