#include "plugin/RowFilterPlan.h"

#include <png.h>

#include <algorithm>

namespace {

// A filtered byte's weight in libpng's sum: its magnitude read as signed.
inline unsigned Weight(int v) {
  const int8_t signedByte = static_cast<int8_t>(v);
  return static_cast<unsigned>(signedByte < 0 ? -signedByte : signedByte);
}

inline int Distance(int v) { return v < 0 ? -v : v; }

struct FilterSums {
  size_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
};

// Bytes whose weights (at most 128 each) a 32-bit sum can hold.
constexpr size_t kSpan = size_t{1} << 24;

// The weights of row bytes [from, to) under each filter, with a row above.
// 32-bit sums over a span at most, in one loop the compiler vectorises: every
// row of every page is weighed five ways.
void AddSums(const uint8_t* row, const uint8_t* previous, size_t bpp, size_t from, size_t to, FilterSums& sums) {
  uint32_t none = 0, sub = 0, up = 0, avg = 0, paeth = 0;
  for (size_t i = from; i < to; ++i) {
    const int x = row[i], a = row[i - bpp], b = previous[i], c = previous[i - bpp];
    none += Weight(x);
    sub += Weight(x - a);
    up += Weight(x - b);
    avg += Weight(x - ((a + b) >> 1));
    const int pa = Distance(b - c), pb = Distance(a - c), pc = Distance(a + b - 2 * c);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
    paeth += Weight(x - predicted);
  }
  sums.none += none, sums.sub += sub, sums.up += up, sums.avg += avg, sums.paeth += paeth;
}

}  // namespace

unsigned AllowedRowFilters(uint32_t width, uint32_t height) {
  unsigned filters = PNG_ALL_FILTERS;
  if (height == 1) filters &= ~unsigned{PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH};
  if (width == 1) filters &= ~unsigned{PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH};
  return filters == 0 ? PNG_FILTER_NONE : filters;
}

unsigned ChooseRowFilter(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
                         unsigned allowed) {
  // libpng's guard against its running sums overflowing: the lowest filter.
  if (SIZE_MAX / 128 <= rowBytes) return allowed & (0u - allowed);
  // One filter alone needs no trial.
  if ((allowed & (allowed - 1)) == 0) return allowed;
  const size_t bpp = bytesPerPixel;
  FilterSums sums;
  // Left of the first pixel, the filters read zeros.
  for (size_t i = 0; i < bpp && i < rowBytes; ++i) {
    const int x = row[i], b = previous ? previous[i] : 0;
    sums.none += Weight(x);
    sums.sub += Weight(x);
    sums.up += Weight(x - b);
    sums.avg += Weight(x - b / 2);
    sums.paeth += Weight(x - b);
  }
  if (previous) {
    for (size_t from = bpp; from < rowBytes; from += kSpan)
      AddSums(row, previous, bpp, from, std::min(rowBytes, from + kSpan), sums);
  } else {
    // Above the first row everything is zero: Up is None, Average halves
    // the left neighbour, Paeth predicts the left neighbour as Sub does.
    for (size_t i = bpp; i < rowBytes; ++i) {
      const int x = row[i], a = row[i - bpp];
      sums.none += Weight(x);
      sums.sub += Weight(x - a);
      sums.up += Weight(x);
      sums.avg += Weight(x - a / 2);
      sums.paeth += Weight(x - a);
    }
  }
  // libpng's order; a later filter wins only with a strictly smaller sum.
  unsigned best = PNG_FILTER_NONE;
  size_t least = (allowed & PNG_FILTER_NONE) ? sums.none : SIZE_MAX - 256;
  const struct {
    unsigned filter;
    size_t sum;
  } trials[] = {{PNG_FILTER_SUB, sums.sub},
                {PNG_FILTER_UP, sums.up},
                {PNG_FILTER_AVG, sums.avg},
                {PNG_FILTER_PAETH, sums.paeth}};
  for (const auto& t : trials)
    if ((allowed & t.filter) && t.sum < least) {
      least = t.sum;
      best = t.filter;
    }
  return best;
}
