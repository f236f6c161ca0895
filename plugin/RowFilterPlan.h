#pragma once
// Row filters for libpng's default adaptive filtering, chosen ahead of the
// encoder. For each row libpng keeps the filter whose output bytes, read as
// signed, have the smallest sum of magnitudes, trying None, Sub, Up,
// Average and Paeth in that order and keeping the first of equal sums.
// ChooseRowFilter makes the same choice; CRowFilterPlan makes it for every
// row of a page on a thread of its own, so that the encoding thread is left
// with little more than zlib. Told each row's filter with png_set_filter
// between rows (which libpng allows when every filter was enabled at the
// start), libpng writes the very bytes it writes when it chooses itself.
//
//   CRowFilterPlan plan;
//   const bool ahead = plan.Start(page);    // false: let libpng choose
//   for each row i: if (ahead) png_set_filter(png, 0, plan.FilterOf(i));
//   plan.Stop();
//
// Thread safety: Start, FilterOf and Stop belong to one thread (the
// encoder's); the page's rows must not change until Stop.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

class CPageImage;

// The filters libpng tries on an image of this size (PNG_FILTER_* bits): all
// of them, less those that need a row above (one row) or a pixel to the
// left (one column).
unsigned AllowedRowFilters(uint32_t width, uint32_t height);

// libpng's choice for one row of rowBytes bytes, as a PNG_FILTER_* bit.
// previous is the unfiltered row above, or null for the first row (read as
// zeros); allowed a set from AllowedRowFilters.
unsigned ChooseRowFilter(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
                         unsigned allowed);

class CRowFilterPlan final {
 public:
  CRowFilterPlan() = default;
  ~CRowFilterPlan() { Stop(); }
  CRowFilterPlan(const CRowFilterPlan&) = delete;
  CRowFilterPlan& operator=(const CRowFilterPlan&) = delete;

  // Starts choosing the filters of the open page's rows, top to bottom.
  // False when libpng has no choice to make for this size or no thread
  // could be had; the encoder then lets libpng choose, to the same bytes.
  bool Start(const CPageImage& page);
  // The filter of a row (a PNG_FILTER_* bit), once chosen; waits until it is.
  unsigned FilterOf(int32_t row) const;
  // Ends the choosing thread, finished or not.
  void Stop();

 private:
  void Run(const CPageImage& page);

  unsigned m_allowed = 0;  // the filters libpng tries on this page
  std::vector<uint8_t> m_filters;
  std::atomic<int32_t> m_chosen{0};  // rows whose filter is in m_filters
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};
