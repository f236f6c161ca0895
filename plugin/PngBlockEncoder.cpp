#include "plugin/PngBlockEncoder.h"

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
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
  unsigned allowed = PNG_FILTER_NONE;
  unsigned bpp = 3;
  size_t rowBytes = 0;
  const std::atomic<bool>* stop = nullptr;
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

// Deflates one block, primed with the filtered bytes before it. Runs on
// any thread; never throws (a worker would die of it).
void Compress(PageJob& job, Block& block) {
  block.ok = false;
  if (job.abandoned.load(std::memory_order_relaxed) || (job.stop && job.stop->load(std::memory_order_relaxed)))
    return;
  const bool last = block.endRow == job.page->Height();
  const size_t lineBytes = 1 + job.rowBytes;
  // Whole rows before the block that cover the window.
  const int32_t primeRows =
      std::min<int32_t>(block.firstRow, static_cast<int32_t>((kWindow + lineBytes - 1) / lineBytes));
  const int32_t from = block.firstRow - primeRows;
  const size_t primeBytes = static_cast<size_t>(primeRows) * lineBytes;
  const size_t ownBytes = static_cast<size_t>(block.endRow - block.firstRow) * lineBytes;
  std::vector<uint8_t> filtered, zeros;
  z_stream z{};
  bool initialised = false;
  try {
    filtered.resize(primeBytes + ownBytes);
    if (from == 0) zeros.assign(job.rowBytes, 0);
    FilterRows(job, from, block.endRow, filtered.data(), zeros);
    if (deflateInit2(&z, job.level, Z_DEFLATED, -MAX_WBITS, 8, job.strategy) != Z_OK) return;
    initialised = true;
    const size_t dictionary = std::min(primeBytes, kWindow);
    if (dictionary &&
        deflateSetDictionary(&z, filtered.data() + primeBytes - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
      deflateEnd(&z);
      return;
    }
    // A sync flush adds an empty stored block (5 bytes) past the bound.
    block.deflated.resize(deflateBound(&z, static_cast<uLong>(ownBytes)) + 16);
    z.next_in = filtered.data() + primeBytes;
    z.avail_in = static_cast<uInt>(ownBytes);
    z.next_out = block.deflated.data();
    z.avail_out = static_cast<uInt>(block.deflated.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool whole = z.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0);
    block.deflated.resize(block.deflated.size() - z.avail_out);
    block.deflated.shrink_to_fit();
    deflateEnd(&z);
    if (!whole) return;
  } catch (const std::bad_alloc&) {
    if (initialised) deflateEnd(&z);
    return;
  }
  block.adler = adler32(1, filtered.data() + primeBytes, static_cast<uInt>(ownBytes));
  block.filteredBytes = ownBytes;
  block.ok = true;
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

// The two bytes zlib puts before a stream made at this level and strategy.
std::array<uint8_t, 2> ZlibHeader(int level, int strategy) {
  const unsigned flags = (strategy >= Z_HUFFMAN_ONLY || level < 2) ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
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
  job->bpp = page.BitsPerPixel() / 8;
  job->rowBytes = static_cast<size_t>(page.Width()) * job->bpp;
  job->allowed = AllowedRowFilters(static_cast<uint32_t>(page.Width()), static_cast<uint32_t>(page.Height()));
  const bool fast = speed == PngSpeed::kFast;
  job->level = fast ? 1 : 6;  // zlib's default level, named for the header
  // libpng's choice: filtered data deflates best with Z_FILTERED, unfiltered not.
  job->strategy = fast || job->allowed == PNG_FILTER_NONE ? Z_DEFAULT_STRATEGY : Z_FILTERED;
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
  const std::array<uint8_t, 2> header = ZlibHeader(job->level, job->strategy);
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
