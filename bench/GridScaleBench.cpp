// Time per one-row scroll of a shown 1280 x 800 job list with 1,000,000
// rows against 1,000 rows: scrolling moves the painted rows and paints the
// new one, so the row count must not show in the time.
#include <QApplication>
#include <QScrollBar>

#include "bench/GridBenchSupport.h"
#include "grid/VexaPrintDaemonView.h"

namespace {

constexpr int kSteps = 800;
constexpr int kRounds = 7;

double SecondsPerScroll(CGridViewImpl& grid, int rows) {
  grid.SetRowCount(rows);
  const int start = rows > 100000 ? rows / 2 : 0;
  grid.SetTopRow(start);
  QCoreApplication::processEvents();
  const double seconds = gridbench::SecondsOf([&] {
    for (int i = 1; i <= kSteps; ++i) {
      grid.SetTopRow(start + i);
      QCoreApplication::processEvents();
    }
  });
  if (grid.GetTopRow() != start + kSteps) {
    fprintf(stderr, "scrolled to %d, not %d\n", grid.GetTopRow(), start + kSteps);
    exit(1);
  }
  return seconds / kSteps;
}

}  // namespace

int main(int argc, char** argv) {
  gridbench::OffscreenRuntime runtime;
  QApplication app(argc, argv);
  CVexaPrintDaemonView grid;
  if (!gridbench::SetUpJobList(grid, QSize(1280, 800))) return 1;
  gridbench::SampleOwner owner(grid);
  grid.show();
  QCoreApplication::processEvents();
  std::vector<double> many;
  std::vector<double> few;
  for (int round = 0; round < kRounds; ++round) {
    many.push_back(SecondsPerScroll(grid, 1000000));
    few.push_back(SecondsPerScroll(grid, 1000));
  }
  const double tMany = gridbench::Median(many);
  const double tFew = gridbench::Median(few);
  printf("grid-scale: %d one-row scrolls, median of %d rounds\n", kSteps, kRounds);
  printf("  1,000,000 rows: %.1f us per scroll\n", tMany * 1e6);
  printf("  1,000 rows:     %.1f us per scroll\n", tFew * 1e6);
  printf("bench grid-scale: ratio %.3f (goal <= 1.2)\n", tMany / tFew);
  return 0;
}
