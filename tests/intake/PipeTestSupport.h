#pragma once
// Small helpers for the pipe server tests: a scratch folder, unique pipe
// names, DEVMODE blocks and one raw request/reply exchange.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "intake/PipeProtocol.h"
#include "intake/VexaPrintDaemon.h"
#include "platform/PrinterDriver.h"
#include "platform/SealedFile.h"
#include "platform/UnixSocket.h"
#include "platform/Wait.h"
#include "records/JobTicket.h"
#include "serialization/PacketHeader.h"
#include "serialization/Strings.h"
#include "serialization/XmlIstream.h"
#include "tests/support/Wait.h"

inline std::string MakeScratchFolder() {
  char pattern[] = "/tmp/vexa-intake-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "";
}

inline void RemoveFolder(const std::string& folder) {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

inline std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return "VexaPrintDaemonTest." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

// A raw client of the pipe of this process's user's daemon.
inline platform::UnixSocket ConnectToDaemon(const std::string& name, uid_t daemonUid = geteuid()) {
  return platform::UnixSocket::Connect(pipe_protocol::PipeAddress(name, daemonUid), 2000);
}

// A DEVMODE block with the fields the daemon reads.
inline pipe_protocol::Devmode MakeDevmode(int16_t orientation, int16_t paperSize, int16_t length, int16_t width,
                                          int16_t xdpi, int16_t ydpi, int16_t color, int16_t copies,
                                          int16_t duplex, const std::u16string& form, uint32_t fields) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = fields;
  dm.dmOrientation = orientation;
  dm.dmPaperSize = paperSize;
  dm.dmPaperLength = length;
  dm.dmPaperWidth = width;
  dm.dmPrintQuality = xdpi;
  dm.dmYResolution = ydpi;
  dm.dmColor = color;
  dm.dmCopies = copies;
  dm.dmDuplex = duplex;
  for (size_t i = 0; i < form.size() && i < 31; ++i) dm.dmFormName[i] = form[i];
  pipe_protocol::Devmode block{};
  std::memcpy(block.data(), &dm, block.size());
  return block;
}

inline constexpr uint32_t kAllFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
                                       DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION | DM_FORMNAME;

inline pipe_protocol::Devmode A4Portrait300() {
  return MakeDevmode(1, 9, 2970, 2100, 300, 300, 2, 2, 1, u"A4", kAllFields);
}

// The next whole, sealed reply's header; nothing when none came.
inline std::optional<CPacketHeader> ReadReply(platform::UnixSocket& client) {
  CPacketReader reader(pipe_protocol::kMaxMessageBody);
  const CPacketReader::Result r = pipe_protocol::ReadMessage(client, reader, kGenerousWaitMs);
  if (r.status != CPacketReader::kPacket) return std::nullopt;
  return r.header;
}

// The next reply to a request of requestCode, whole and checked as the
// plug-in checks it (code and reason); nothing when none came or it is
// malformed.
inline std::optional<pipe_protocol::Reply> ReadParsedReply(platform::UnixSocket& client, uint32_t requestCode) {
  CPacketReader reader(pipe_protocol::kMaxMessageBody);
  if (pipe_protocol::ReadMessage(client, reader, kGenerousWaitMs).status != CPacketReader::kPacket) return std::nullopt;
  const CDataBuffer packet = reader.TakePacket();
  pipe_protocol::Reply reply;
  if (!pipe_protocol::ParseReply(requestCode, packet.GetData(), packet.GetLength(), reply)) return std::nullopt;
  return reply;
}

// Sends one request and returns the reply's code, 0 when none came.
inline uint32_t Exchange(platform::UnixSocket& client, const std::vector<uint8_t>& request) {
  if (!client.WriteAll(request.data(), request.size())) return 0;
  const auto reply = ReadReply(client);
  if (!reply || reply->id != CPacketHeader::Load(request.data()).id) return 0;
  return reply->code;
}

inline std::string WritePageFile(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Bytes that pass for a whole PNG with the daemon: its signature, the
// payload, an IEND chunk.
inline std::string PngPage(const std::string& payload) {
  static const char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xAE', '\x42', '\x60', '\x82'};
  return std::string("\x89PNG\r\n\x1A\n", 8) + payload + std::string(kEnd, sizeof kEnd);
}

// The page in a memory file of its own, sealed as the plug-in seals it
// (or left open to change).
inline platform::SealedFile SealedPage(const std::string& bytes, bool seal = true) {
  platform::SealedFile page = platform::SealedFile::Create("test page");
  EXPECT_TRUE(page.IsOpen());
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(page.Fd(), bytes.data() + done, bytes.size() - done);
    EXPECT_GT(n, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (seal) { EXPECT_TRUE(page.Seal()); }
  return page;
}

// Sends one request with the descriptors passed beside it; the reply's
// code, 0 when none came.
inline uint32_t ExchangeWithDescriptors(platform::UnixSocket& client, const std::vector<uint8_t>& request,
                                        const std::vector<int>& fds) {
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  iovec io{const_cast<uint8_t*>(request.data()), request.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  if (sendmsg(client.Fd(), &message, MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  const auto reply = ReadReply(client);
  if (!reply || reply->id != CPacketHeader::Load(request.data()).id) return 0;
  return reply->code;
}

// One EndPage with the page's bytes passed as the plug-in passes them.
inline uint32_t SendPage(platform::UnixSocket& client, const std::string& bytes, const pipe_protocol::Devmode& dm,
                         const std::u16string& name = u"PAGE.PNG") {
  platform::SealedFile page = SealedPage(bytes);
  return ExchangeWithDescriptors(client, pipe_protocol::BuildEndPage(3, name, dm), {page.Fd()});
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

template <class Server>
bool WaitForConnections(Server& server, uint32_t count) {
  return WaitUntil([&] { return server.GetConnectionCount() == count; });
}

struct ZipEntry {
  std::string name;
  std::string bytes;
};

// Every entry of a zip archive in archive order, read with minizip's reader.
inline std::vector<ZipEntry> ReadZipEntries(const std::string& path) {
  std::vector<ZipEntry> entries;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[256];
    unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
    ZipEntry e{name, {}};
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
      char chunk[65536];
      int n;
      while ((n = unzReadCurrentFile(zip, chunk, sizeof chunk)) > 0) e.bytes.append(chunk, static_cast<size_t>(n));
      unzCloseCurrentFile(zip);
    }
    entries.push_back(std::move(e));
  }
  unzClose(zip);
  return entries;
}

// A job package as the daemon makes it: PAGE0000.PNG … for each page, then
// Metadata.xml, whose ticket is read into ticket.
inline ::testing::AssertionResult ReadJobPackage(const std::vector<ZipEntry>& entries, size_t pages, CJobTicket& ticket) {
  if (entries.size() != pages + 1) return ::testing::AssertionFailure() << entries.size() << " entries";
  for (size_t i = 0; i < pages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "PAGE%04zu.PNG", i);
    if (entries[i].name != name) return ::testing::AssertionFailure() << "entry " << i << " is " << entries[i].name;
  }
  if (entries[pages].name != "Metadata.xml") return ::testing::AssertionFailure() << "last is " << entries[pages].name;
  CIstreamOnXml xml;
  if (!xml.OpenBytes(entries[pages].bytes, nullptr) || !ReadMembers(ticket, xml))
    return ::testing::AssertionFailure() << "the ticket does not read";
  return ::testing::AssertionSuccess();
}

// A daemon (not started) whose packages go to a folder of their own inside
// a scratch folder.
class DaemonWithPackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder();
    packages = scratch + "/packages";
    ASSERT_EQ(mkdir(packages.c_str(), 0700), 0);
    daemon.SetPackageFolder(packages);
    name = UniquePipeName();
  }
  void TearDown() override {
    daemon.Stop();
    RemoveFolder(scratch);
  }

  CVexaPrintDaemon daemon;
  std::string name, scratch, packages;
};
