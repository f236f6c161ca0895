#include "plugin/PngBlockEncoder.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugin/RowFilterPlan.h"

namespace {

constexpr size_t kWindow = 32768;  // what deflate may look back at

struct Block {
  int32_t firstRow = 0, endRow = 0;
  std::vector<uint8_t> deflated;
  uLong adler = 1;
  size_t filteredBytes = 0;
  bool ok = false;
  std::atomic<bool> done{false};
};

struct PageJob {
  const CPageImage* page = nullptr;
  bool fast = false;  // libdeflate at kFastLevel; otherwise zlib at its default
  int strategy = Z_FILTERED;
  unsigned allowed = PNG_FILTER_NONE;
  unsigned bpp = 3;
  size_t rowBytes = 0;
  const std::atomic<bool>* stop = nullptr;
  CDeflateWorkers* workers = nullptr;  // and their scratch memory
  std::atomic<bool> abandoned{false};
  std::vector<std::unique_ptr<Block>> blocks;
};

unsigned FilterType(unsigned bit) {
  switch (bit) {
    case PNG_FILTER_SUB: return 1;
    case PNG_FILTER_UP: return 2;
    case PNG_FILTER_AVG: return 3;
    case PNG_FILTER_PAETH: return 4;
    default: return 0;
  }
}

// One row as the PNG stores it: its filter type, then the filtered bytes.
// previous is the unfiltered row above, or zeros for the first row.
void FilterRow(const uint8_t* row, const uint8_t* previous, size_t n, size_t bpp, unsigned type, uint8_t* out) {
  *out++ = static_cast<uint8_t>(type);
  // Left of the first pixel the filters read zeros; the rest is one loop
  // without branches, which the compiler vectorises.
  const size_t head = std::min(n, bpp);
  switch (type) {
    case 0:
      std::copy(row, row + n, out);
      break;
    case 1:
      std::copy(row, row + head, out);
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i]);
      break;
    case 3:
      for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - (previous[i] >> 1));
      for (size_t i = bpp; i < n; ++i)
        out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - bpp]} + previous[i]) >> 1));
      break;
    default:
      // With nothing to the left Paeth predicts the byte above.
      for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i]);
      for (size_t i = bpp; i < n; ++i) {
        const int a = row[i - bpp], b = previous[i], c = previous[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
        out[i] = static_cast<uint8_t>(row[i] - predicted);
      }
      break;
  }
}

// Filters rows [from, to) into out (1 + rowBytes each).
void FilterRows(const PageJob& job, int32_t from, int32_t to, uint8_t* out, const std::vector<uint8_t>& zeros) {
  const CPageImage& page = *job.page;
  for (int32_t i = from; i < to; ++i, out += 1 + job.rowBytes) {
    const uint8_t* row = page.Row(i);
    const uint8_t* above = i ? page.Row(i - 1) : nullptr;
    const unsigned type = FilterType(ChooseRowFilter(row, above, job.rowBytes, job.bpp, job.allowed));
    FilterRow(row, above ? above : zeros.data(), job.rowBytes, job.bpp, type, out);
  }
}

// A scratch buffer of the workers, at least size bytes, given back when it
// goes. Its bytes are not cleared: whoever takes it writes before reading.
class Scratch final {
 public:
  Scratch(CDeflateWorkers& workers, size_t size) : m_workers(workers), m_bytes(workers.TakeScratch()) {
    if (m_bytes.size() < size) m_bytes.resize(size);
  }
  ~Scratch() { m_workers.GiveScratch(std::move(m_bytes)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  uint8_t* Data() { return m_bytes.data(); }
  size_t Size() const { return m_bytes.size(); }

 private:
  CDeflateWorkers& m_workers;
  std::vector<uint8_t> m_bytes;
};

// Turns a whole raw deflate stream into one that goes on: its last block is
// marked not last, and an empty stored block after it ends it on a byte
// boundary, as a sync flush would. Finds the last block by inflating it
// (zlib stops at every block boundary and says where it is, to the bit).
bool MakeContinuable(std::vector<uint8_t>& deflated, size_t inflatedBytes) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<uint8_t> scratch(std::min<size_t>(inflatedBytes + 1, 1 << 16));
  z.next_in = deflated.data();
  z.avail_in = static_cast<uInt>(deflated.size());
  uint64_t lastHeader = 0, end = 0;
  bool ended = false;
  size_t produced = 0;
  for (;;) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    const int result = inflate(&z, Z_BLOCK);
    produced += scratch.size() - z.avail_out;
    const uint64_t bit = uint64_t{z.total_in} * 8 - (static_cast<unsigned>(z.data_type) & 7u);
    // Only right after the last block's end code is the position exact:
    // the stream's end has already skipped to the byte boundary.
    if ((z.data_type & 128) && (z.data_type & 64)) {
      end = bit;
      ended = true;
    }
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) {
      inflateEnd(&z);
      return false;
    }
    if (result == Z_BUF_ERROR && z.avail_in == 0) {
      inflateEnd(&z);
      return false;
    }
    // At the end of a block that is not the last: the next header is here.
    if ((z.data_type & 128) && !(z.data_type & 64)) lastHeader = bit;
  }
  inflateEnd(&z);
  if (!ended || produced != inflatedBytes) return false;
  deflated[lastHeader / 8] = static_cast<uint8_t>(deflated[lastHeader / 8] & ~(1u << (lastHeader % 8)));
  // The stored block's three header bits (not last, stored) are zeros right
  // after the end; then the byte boundary, LEN 0 and NLEN 0xFFFF.
  const size_t endBits = static_cast<size_t>(end % 8);
  deflated.resize(static_cast<size_t>((end + 7) / 8));
  if (endBits) deflated.back() = static_cast<uint8_t>(deflated.back() & ((1u << endBits) - 1));
  if (endBits == 0 || endBits > 5) deflated.push_back(0);
  deflated.insert(deflated.end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}

// Standard: zlib at libpng's level and strategy, each block primed with the
// filtered bytes before it and ended by a sync flush. (libdeflate, measured
// too, made real text pages 3 % larger at its like level and was slower
// than zlib on noisy ones at the level that matched zlib's size.)
void CompressStandard(PageJob& job, Block& block) {
  const bool last = block.endRow == job.page->Height();
  const size_t lineBytes = 1 + job.rowBytes;
  // Whole rows before the block that cover the window.
  const int32_t primeRows =
      std::min<int32_t>(block.firstRow, static_cast<int32_t>((kWindow + lineBytes - 1) / lineBytes));
  const int32_t from = block.firstRow - primeRows;
  const size_t primeBytes = static_cast<size_t>(primeRows) * lineBytes;
  const size_t ownBytes = static_cast<size_t>(block.endRow - block.firstRow) * lineBytes;
  z_stream z{};
  bool initialised = false;
  try {
    Scratch filtered(*job.workers, primeBytes + ownBytes);
    std::vector<uint8_t> zeros;
    if (from == 0) zeros.assign(job.rowBytes, 0);
    FilterRows(job, from, block.endRow, filtered.Data(), zeros);
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, job.strategy) != Z_OK) return;
    initialised = true;
    const size_t dictionary = std::min(primeBytes, kWindow);
    if (dictionary &&
        deflateSetDictionary(&z, filtered.Data() + primeBytes - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
      deflateEnd(&z);
      return;
    }
    // A sync flush adds an empty stored block (5 bytes) past the bound.
    Scratch out(*job.workers, deflateBound(&z, static_cast<uLong>(ownBytes)) + 16);
    z.next_in = filtered.Data() + primeBytes;
    z.avail_in = static_cast<uInt>(ownBytes);
    z.next_out = out.Data();
    z.avail_out = static_cast<uInt>(out.Size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool whole = z.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0);
    deflateEnd(&z);
    initialised = false;
    if (!whole) return;
    block.deflated.assign(out.Data(), out.Data() + (out.Size() - z.avail_out));
    block.adler = adler32(1, filtered.Data() + primeBytes, static_cast<uInt>(ownBytes));
  } catch (const std::bad_alloc&) {
    if (initialised) deflateEnd(&z);
    return;
  }
  block.filteredBytes = ownBytes;
  block.ok = true;
}

// Fast: libdeflate at a low level, each block a stream of its own made to
// go on. Measured on real documents it makes files a fifth larger than
// Standard's where zlib's fastest level makes them three times as large.
void CompressFast(PageJob& job, Block& block) {
  const bool last = block.endRow == job.page->Height();
  const size_t ownBytes = static_cast<size_t>(block.endRow - block.firstRow) * (1 + job.rowBytes);
  try {
    Scratch filtered(*job.workers, ownBytes);
    std::vector<uint8_t> zeros;
    if (block.firstRow == 0) zeros.assign(job.rowBytes, 0);
    FilterRows(job, block.firstRow, block.endRow, filtered.Data(), zeros);
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(CPngBlockEncoder::kFastLevel), libdeflate_free_compressor);
    if (!compressor) return;
    Scratch out(*job.workers, libdeflate_deflate_compress_bound(compressor.get(), ownBytes));
    const size_t n = libdeflate_deflate_compress(compressor.get(), filtered.Data(), ownBytes, out.Data(), out.Size());
    if (n == 0) return;
    // Room for the stored block that makes it go on.
    block.deflated.reserve(n + 6);
    block.deflated.assign(out.Data(), out.Data() + n);
    if (!last && !MakeContinuable(block.deflated, ownBytes)) return;
    block.adler = adler32(1, filtered.Data(), static_cast<uInt>(ownBytes));
  } catch (const std::bad_alloc&) {
    return;
  }
  block.filteredBytes = ownBytes;
  block.ok = true;
}

// Filters and deflates one block. Runs on any thread; never throws (a
// worker would die of it).
void Compress(PageJob& job, Block& block) {
  block.ok = false;
  if (job.abandoned.load(std::memory_order_relaxed) || (job.stop && job.stop->load(std::memory_order_relaxed)))
    return;
  if (job.fast) CompressFast(job, block);
  else CompressStandard(job, block);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

// A chunk from up to three pieces of data, its CRC over type and data.
bool WriteChunk(const CPngBlockEncoder::Sink& sink, const char* type,
                std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  size_t length = 0;
  for (const auto& p : parts) length += p.second;
  if (length > 0x7FFFFFFFu) return false;
  std::array<uint8_t, 8> head{};
  Put32(head.data(), static_cast<uint32_t>(length));
  std::copy(type, type + 4, head.begin() + 4);
  uLong crc = crc32(0, head.data() + 4, 4);
  if (!sink(head.data(), head.size())) return false;
  for (const auto& p : parts) {
    if (p.second == 0) continue;
    crc = crc32(crc, p.first, static_cast<uInt>(p.second));
    if (!sink(p.first, p.second)) return false;
  }
  std::array<uint8_t, 4> tail{};
  Put32(tail.data(), static_cast<uint32_t>(crc));
  return sink(tail.data(), tail.size());
}

bool WriteHeader(const CPageImage& page, const CPngBlockEncoder::Sink& sink) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!sink(kSignature, sizeof kSignature)) return false;
  uint8_t ihdr[13] = {};
  Put32(ihdr, static_cast<uint32_t>(page.Width()));
  Put32(ihdr + 4, static_cast<uint32_t>(page.Height()));
  ihdr[8] = 8;
  ihdr[9] = static_cast<uint8_t>(page.ColourType());
  if (!WriteChunk(sink, "IHDR", {{ihdr, sizeof ihdr}})) return false;
  uint8_t phys[9] = {};
  Put32(phys, page.XPixelsPerMetre());
  Put32(phys + 4, page.YPixelsPerMetre());
  phys[8] = PNG_RESOLUTION_METER;
  if (!WriteChunk(sink, "pHYs", {{phys, sizeof phys}})) return false;
  // As libpng: no tIME when the clock gives no UTC time.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (!::gmtime_r(&now, &utc)) return true;
  const unsigned year = static_cast<unsigned>(utc.tm_year + 1900);
  const uint8_t time[7] = {static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year),
                           static_cast<uint8_t>(utc.tm_mon + 1), static_cast<uint8_t>(utc.tm_mday),
                           static_cast<uint8_t>(utc.tm_hour), static_cast<uint8_t>(utc.tm_min),
                           static_cast<uint8_t>(std::min(utc.tm_sec, 60))};
  return WriteChunk(sink, "tIME", {{time, sizeof time}});
}

// The two bytes before the stream; their level field says "fastest" for
// Fast and "default" otherwise, as zlib would write them (readers ignore it).
std::array<uint8_t, 2> ZlibHeader(bool fast) {
  const unsigned flags = fast ? 0 : 2;
  unsigned header = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8 | flags << 6;
  header += 31 - header % 31;
  return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
}

}  // namespace

bool CPngBlockEncoder::Write(const CPageImage& page, PngSpeed speed, CDeflateWorkers& workers,
                             const std::atomic<bool>* stop, const Sink& sink, size_t blockBytes) {
  if (!page.IsOpen()) return false;
  auto job = std::make_shared<PageJob>();
  job->page = &page;
  job->stop = stop;
  job->workers = &workers;
  job->bpp = page.BitsPerPixel() / 8;
  job->rowBytes = static_cast<size_t>(page.Width()) * job->bpp;
  job->allowed = AllowedRowFilters(static_cast<uint32_t>(page.Width()), static_cast<uint32_t>(page.Height()));
  job->fast = speed == PngSpeed::kFast;
  // libpng's choice: filtered data deflates best with Z_FILTERED, unfiltered not.
  job->strategy = job->allowed == PNG_FILTER_NONE ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  const int32_t rowsPerBlock =
      static_cast<int32_t>(std::max<size_t>(1, blockBytes / (1 + job->rowBytes)));
  size_t posted = 0;
  try {
    for (int32_t row = 0; row < page.Height(); row += rowsPerBlock) {
      auto block = std::make_unique<Block>();
      block->firstRow = row;
      block->endRow = std::min(page.Height(), row + rowsPerBlock);
      job->blocks.push_back(std::move(block));
    }
    for (; posted < job->blocks.size(); ++posted) {
      Block* block = job->blocks[posted].get();
      workers.Post([job, block] {
        Compress(*job, *block);
        block->done.store(true, std::memory_order_release);
        block->done.notify_all();
      });
    }
  } catch (const std::bad_alloc&) {
    job->abandoned = true;
  }
  // Blocks go out in order as they are done; a failure abandons the rest,
  // but the page is let go only once no worker can be reading it.
  bool ok = !job->abandoned && WriteHeader(page, sink);
  const std::array<uint8_t, 2> header = ZlibHeader(job->fast);
  uLong adler = 1;
  for (size_t i = 0; i < posted; ++i) {
    Block& block = *job->blocks[i];
    while (!block.done.load(std::memory_order_acquire))
      if (!workers.RunOne()) block.done.wait(false, std::memory_order_acquire);
    if (!ok) continue;
    if (!block.ok) {
      ok = false;
      job->abandoned = true;
      continue;
    }
    adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.filteredBytes));
    std::array<uint8_t, 4> check{};
    Put32(check.data(), static_cast<uint32_t>(adler));
    const bool first = i == 0, last = i + 1 == job->blocks.size();
    ok = WriteChunk(sink, "IDAT",
                    {{header.data(), first ? header.size() : 0},
                     {block.deflated.data(), block.deflated.size()},
                     {check.data(), last ? check.size() : 0}});
    std::vector<uint8_t>().swap(block.deflated);
    if (!ok) job->abandoned = true;
  }
  return ok && WriteChunk(sink, "IEND", {});
}
