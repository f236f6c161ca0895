#pragma once
// CPngBlockEncoder: one page's PNG made on many cores. The filtered rows
// (each row's filter chosen by libpng's own rule, ChooseRowFilter) are cut
// into blocks of whole rows; every block is deflated on its own, primed with
// the 32 KiB of filtered bytes before it as its dictionary and ended on a
// byte boundary by a sync flush (the last by the stream's end), so the blocks
// laid end to end are one zlib stream whose Adler-32 is combined from theirs.
// Each block goes into an IDAT chunk of its own, the first behind the zlib
// header, the last before the checksum. A reader sees an ordinary PNG; the
// size stays within a fraction of a per cent of libpng's single stream,
// because a block loses only its Huffman tables and its flush marker.
//
//   CDeflateWorkers workers;  workers.Start(cores);
//   CPngBlockEncoder::Write(page, PngSpeed::kStandard, workers, &stop,
//                           [&](const uint8_t* p, size_t n) { return Put(p, n); });
//
// Thread safety: Write runs on the caller's thread and on the workers'; the
// page's rows must not change until it returns (it returns only when no
// worker touches the page any more). Several Writes may share one pool.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "plugin/DeflateWorkers.h"
#include "plugin/PageImage.h"

class CPngBlockEncoder final {
 public:
  // Takes the file's bytes in order; false stops the write.
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;

  // Filtered bytes a block holds at most (a block is at least one row):
  // enough that a block's tables cost nothing, few enough that one photo
  // page keeps every core busy.
  static constexpr size_t kBlockBytes = 512 * 1024;

  // The PNG of the open page (IHDR, pHYs, tIME, IDAT, IEND); false when the
  // sink refused bytes, memory ran out or *stop turned true on the way.
  static bool Write(const CPageImage& page, PngSpeed speed, CDeflateWorkers& workers,
                    const std::atomic<bool>* stop, const Sink& sink, size_t blockBytes = kBlockBytes);
};
