// A full repaint of a 1280 x 800 job list into an image: our grid against a
// QTableView over a QAbstractTableModel with the same columns, widths, row
// height, texts and images, in the same run.
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QTableView>

#include "bench/GridBenchSupport.h"
#include "grid/VexaPrintDaemonView.h"

namespace {

// Times full repaints of two shown widgets, the grid and a QTableView, into one reused image and
// prints the ratio of their median times. The grid is set up first, then its header texts, leaf
// widths and row height are copied into the table, so the layout must be loaded before the table
// is built. Grid cells come through SampleOwner's delegate and table cells through JobListModel,
// each from its own precomputed SampleTable. The widgets take turns round by round, so a drift in
// machine speed touches both figures.
constexpr int kRows = 1000;
constexpr int kRepaints = 40;
constexpr int kRounds = 7;

class JobListModel final : public QAbstractTableModel {
 public:
  explicit JobListModel(QStringList headers) : m_headers(std::move(headers)) {
    for (const QPixmap& image : gridbench::ActionImages()) m_icons.push_back(QIcon(image));
  }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kRows; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
  }
  // Columns below 9 carry text and the rest an icon, number 5 for column 9 and 3 after it, the
  // same choice SampleOwner makes for the grid. Change both together, or the two sides paint
  // different work.
  QVariant data(const QModelIndex& index, int role) const override {
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
        return column >= 9 ? QVariant() : QVariant(m_table.Text(index.row(), column));
      case Qt::DecorationRole:
        return column >= 9 ? QVariant(m_icons[column == 9 ? 5 : 3]) : QVariant();
      case Qt::TextAlignmentRole:
        return gridbench::IsRightAligned(column) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return orientation == Qt::Horizontal ? QVariant(m_headers[section]) : QVariant(section + 1);
  }

 private:
  QStringList m_headers;
  std::vector<QIcon> m_icons;
  gridbench::SampleTable m_table;
};

// Gives the mean of 40 renders, so that one timing spans far more than a single short paint.
// render draws the whole widget each time, whether or not it is due for an update.
double SecondsPerRepaint(QWidget& widget, QImage& image) {
  return gridbench::SecondsOf([&] {
           for (int i = 0; i < kRepaints; ++i) widget.render(&image);
         }) /
         kRepaints;
}

}  // namespace

int main(int argc, char** argv) {
  gridbench::OffscreenRuntime runtime;
  QApplication app(argc, argv);
  const QSize size(1280, 800);

  CVexaPrintDaemonView grid;
  if (!gridbench::SetUpJobList(grid, size)) return 1;
  gridbench::SampleOwner owner(grid);
  grid.SetRowCount(kRows);
  grid.show();

  QStringList headers;
  for (int i = 0; i < grid.GetColumns().LeafCount(); ++i) {
    headers << QString::fromStdU16String(grid.GetColumns().Leaf(i).HeaderText);
  }
  JobListModel model(headers);
  QTableView table;
  table.resize(size);
  table.setModel(&model);
  // The minimum has to come down first: a header raises smaller section sizes to its minimum, and
  // rows or columns would then differ from the grid's.
  table.verticalHeader()->setMinimumSectionSize(1);
  table.verticalHeader()->setDefaultSectionSize(grid.GetRowHeight());
  table.horizontalHeader()->setMinimumSectionSize(1);
  for (int i = 0; i < headers.size(); ++i) table.setColumnWidth(i, grid.GetColumns().LeafWidth(i));
  table.show();
  // Lets the pending show, layout and paint events of both widgets run before any timing starts.
  QCoreApplication::processEvents();

  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(SecondsPerRepaint(grid, image));
    theirs.push_back(SecondsPerRepaint(table, image));
  }
  const double tOurs = gridbench::Median(ours);
  const double tTheirs = gridbench::Median(theirs);
  printf("grid-paint: full repaint of %dx%d, %d rows shown, median of %d rounds of %d\n", size.width(),
         size.height(), grid.GetVisibleRows(), kRounds, kRepaints);
  printf("  grid view:  %.2f ms per repaint\n", tOurs * 1e3);
  printf("  QTableView: %.2f ms per repaint\n", tTheirs * 1e3);
  printf("bench grid-paint: ratio %.3f (goal <= 1.0)\n", tOurs / tTheirs);
  return 0;
}
