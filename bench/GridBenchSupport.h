#pragma once
// What the grid benchmarks share: an offscreen application with a private
// runtime folder, the job list layout, sample texts and a timer.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "grid/GridViewImpl.h"

namespace gridbench {

// The platform and runtime folder must be set before QApplication exists.
class OffscreenRuntime {
 public:
  OffscreenRuntime() {
    if (!mkdtemp(m_folder)) {
      perror("mkdtemp");
      exit(2);
    }
    setenv("XDG_RUNTIME_DIR", m_folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ~OffscreenRuntime() {
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
    if (error) fprintf(stderr, "cannot remove %s: %s\n", m_folder, error.message().c_str());
  }

 private:
  char m_folder[32] = "/tmp/vexa-grid-bench-XXXXXX";
};

inline std::string JobListLayout() {
  std::ifstream in(std::filesystem::path(VEXA_LAYOUT_DIR) / "217.xml", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Widths that let the sample texts fit, as a user would set them.
inline const std::vector<int>& JobListWidths() {
  static const std::vector<int> widths = {220, 150, 60, 50, 60, 60, 80, 110, 100, 60, 60};
  return widths;
}

// The text of a cell of the job list; action columns have none.
inline QString SampleText(int row, int column) {
  static const char* const kNames[] = {"季度报告.docx", "课程表.xlsx", "毕业论文终稿.pdf", "会议纪要.docx"};
  switch (column) {
    case 0: return QString::fromUtf8(kNames[row % 4]);
    case 1: return QStringLiteral("2026/12/%1 08:%2:00").arg(10 + row % 20).arg(row % 60, 2, 10, QChar('0'));
    case 2: return QString::number(1 + row % 97);
    case 3: return QString::number(1 + row % 3);
    case 4: return QString::fromUtf8(row % 2 ? "彩色" : "黑白");
    case 5: return QString::fromUtf8(row % 2 ? "单面" : "长边");
    case 6: return QStringLiteral("A4");
    case 7: return QStringLiteral("10.20.3.%1").arg(row % 250);
    case 8: return QStringLiteral("LAB-PC%1").arg(row % 100, 2, 10, QChar('0'));
    default: return {};
  }
}

inline bool IsRightAligned(int column) { return column == 2 || column == 3; }

inline std::vector<QPixmap> ActionImages() {
  std::vector<QPixmap> images;
  for (int i = 0; i < 8; ++i) {
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(40 * i, 90, 200 - 20 * i), 2));
    painter.drawRect(3, 3, 10, 10);
    images.push_back(image);
  }
  return images;
}

// Precomputed texts, so that both sides of a comparison only look them up.
class SampleTable {
 public:
  static constexpr int kDistinctRows = 64;
  SampleTable() {
    for (int row = 0; row < kDistinctRows; ++row) {
      for (int column = 0; column < 11; ++column) {
        const QString text = SampleText(row, column);
        m_texts.push_back(text);
        m_wide.push_back(CString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
      }
    }
  }
  const QString& Text(int row, int column) const { return m_texts[Index(row, column)]; }
  const CString& Wide(int row, int column) const { return m_wide[Index(row, column)]; }

 private:
  static size_t Index(int row, int column) { return static_cast<size_t>((row % kDistinctRows) * 11 + column); }
  std::vector<QString> m_texts;
  std::vector<CString> m_wide;
};

// Answers the grid's value requests from a sample table.
class SampleOwner {
 public:
  explicit SampleOwner(CGridViewImpl& grid) { grid.CellValueNeeded = MakeDelegate(this, &SampleOwner::OnValue); }
  bool OnValue(void*, GridViewCellValueEventArgs* args) {
    if (args->Column >= 9) {
      args->Image = args->Column == 9 ? 5 : 3;
      return true;
    }
    args->SetText(m_table.Wide(args->Row, args->Column));
    return true;
  }

 private:
  SampleTable m_table;
};

inline void ApplyWidths(CGridViewImpl& grid) {
  CViewState state;
  for (int width : JobListWidths()) {
    CColumnState column;
    column.Width = width;
    column.Visible = 1;
    state.Columns.push_back(column);
  }
  grid.ApplyViewState(state);
}

// Sizes the grid and gives it the job list layout, widths and images;
// false (with a message) when the layout cannot be read.
inline bool SetUpJobList(CGridViewImpl& grid, QSize size) {
  grid.resize(size);
  if (!grid.LoadLayoutText(JobListLayout())) {
    fprintf(stderr, "job list layout not readable\n");
    return false;
  }
  ApplyWidths(grid);
  grid.SetImageList(ActionImages());
  return true;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double SecondsOf(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace gridbench
