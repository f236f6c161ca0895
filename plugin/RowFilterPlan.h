#pragma once
// Row filters by libpng's default adaptive rule, for the encoders that
// compress a page without libpng. For each row libpng keeps the filter whose
// output bytes, read as signed, have the smallest sum of magnitudes, trying
// None, Sub, Up, Average and Paeth in that order and keeping the first of
// equal sums; ChooseRowFilter makes the same choice, so a page filtered here
// holds the filter bytes libpng would have written.
//
//   const unsigned allowed = AllowedRowFilters(width, height);
//   unsigned bit = ChooseRowFilter(row, i ? above : nullptr, rowBytes, bpp, allowed);
//
// Thread safety: pure functions, any thread.
#include <cstddef>
#include <cstdint>

// The filters libpng tries on an image of this size (PNG_FILTER_* bits): all
// of them, less those that need a row above (one row) or a pixel to the
// left (one column).
unsigned AllowedRowFilters(uint32_t width, uint32_t height);

// libpng's choice for one row of rowBytes bytes, as a PNG_FILTER_* bit.
// previous is the unfiltered row above, or null for the first row (read as
// zeros); allowed a set from AllowedRowFilters.
unsigned ChooseRowFilter(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
                         unsigned allowed);
