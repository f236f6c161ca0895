#pragma once
// CPngBlockEncoder: one page's PNG made on many cores. The filtered rows
// (each row's filter chosen by libpng's own rule, ChooseRowFilter) are cut
// into blocks of whole rows, each deflated on its own so that the blocks
// laid end to end are one zlib stream, whose Adler-32 is combined from
// theirs. Standard deflates a block with zlib at libpng's level and
// strategy, primed with the 32 KiB of filtered bytes before it as its
// dictionary and ended on a byte boundary by a sync flush (the last by the
// stream's end): the file stays within a fraction of a per cent of libpng's.
// Fast deflates a block with libdeflate at a low level as a stream of its
// own and makes it go on: its final-block mark cleared and an empty stored
// block added, as a sync flush would end it. Each block goes into an IDAT
// chunk of its own, the first behind the zlib header, the last before the
// checksum. A reader sees an ordinary PNG.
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

  // Filtered bytes a block holds at most (a block is at least one row).
  // Measured on text documents at 300 dpi: 2 MiB blocks cost under 0.2 %
  // of size beside libpng's one stream, 1 MiB nearly 1 %, 512 KiB 2.5 %
  // (a text page deflates to so little that every block's own tables and
  // flush show); an A4 page still makes 13 blocks, enough for a photograph
  // to keep a dozen cores busy.
  static constexpr size_t kBlockBytes = 2 * 1024 * 1024;
  // libdeflate's level for Fast; bench page-encode measures it on real
  // documents (README gives the figures).
  static constexpr int kFastLevel = 3;

  // The PNG of the open page (IHDR, pHYs, tIME, IDAT, IEND); false when the
  // sink refused bytes, memory ran out or *stop turned true on the way.
  static bool Write(const CPageImage& page, PngSpeed speed, CDeflateWorkers& workers,
                    const std::atomic<bool>* stop, const Sink& sink, size_t blockBytes = kBlockBytes);
};
