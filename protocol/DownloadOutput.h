#pragma once
// What a download is held to. Before it starts: the size the server
// announces, against the cap of its kind and the free space it would leave
// on the target's file system (CheckAnnouncedSize, with the bounds from the
// settings' Network section). While it runs: CDownloadOutput, the output of
// the request that waits for a download chunk (response 4104: a 32-bit
// length n, then n bytes of the file). Decode, on the receive thread,
// writes the chunk to the destination stream as it arrives and keeps n. A
// chunk that claims more bytes than its packet holds, or that would take
// the file past the size the server announced, writes nothing and ends the
// connection.
//
// Thread safety: the receive thread writes while the issuing thread waits;
// the issuing thread reads GetLastLength and touches the stream only between
// exchanges. The free functions may be called from any thread
// (DownloadLimitsFor reads the settings, as the commanding thread does).
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/ResponseOutput.h"

// How a download ended. The refusals leave no file of the download behind.
enum class DownloadResult {
  kDone,
  kRefusedTooLarge,  // the announced size is over the cap of its kind
  kRefusedDiskSpace, // it would leave less than the floor free (or the free space is unknown)
  kRefusedOverrun,   // the server sent more than it announced
  kFileError,        // the file could not be created or written
  kFailed,           // no connection, a refusal by the server, a time-out, a cancel
};

// English, for the log and for whoever shows why.
const char* DownloadResultText(DownloadResult result);

// The free bytes on the file system of a folder, nullopt when unknown.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& folder)>;

// The bounds a download is held to, fixed before it starts.
struct CDownloadLimits {
  uint64_t maxBytes = 0;
  uint64_t minFreeBytes = 0;
  FreeSpaceQuery freeSpace;  // empty: the system's answer for the folder
};

enum class DownloadKind { kJobPackage, kUpdate };

// The bounds of the kind from the settings' Network section.
CDownloadLimits DownloadLimitsFor(DownloadKind kind);

// kDone when a file of the announced size may be written into folder.
DownloadResult CheckAnnouncedSize(uint64_t announced, const CDownloadLimits& limits, const std::string& folder);

class CDownloadOutput final : public IResponseOutput {
 public:
  // announced: the file size the server gave when the transfer opened.
  CDownloadOutput(std::ostream& file, uint64_t announced) : m_file(file), m_left(announced) {}
  Result Decode(const CDataBuffer& packet) override;

  uint32_t GetLastLength() const { return m_lastLength; }
  bool WriteFailed() const { return m_writeFailed; }
  // True once a chunk went past the announced size.
  bool Overran() const { return m_overran; }
  void Reset() { m_lastLength = 0; }

 private:
  std::ostream& m_file;
  uint64_t m_left;
  uint32_t m_lastLength = 0;
  bool m_writeFailed = false;
  bool m_overran = false;
};
