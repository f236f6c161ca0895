#pragma once
// CDownloadOutput: the output of a request that waits for a download chunk
// (response 4104: a 32-bit length n, then n bytes of the file). Decode,
// on the receive thread, writes the chunk to the destination stream as it
// arrives and keeps n. A chunk that claims more bytes than its packet holds,
// or that would take the file past the size the server announced, writes
// nothing and ends the connection.
//
// Thread safety: the receive thread writes while the issuing thread waits;
// the issuing thread reads GetLastLength and touches the stream only between
// exchanges.
#include <cstdint>
#include <ostream>

#include "protocol/ResponseOutput.h"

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
