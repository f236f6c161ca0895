/*
 * Keeps log entries in a deque and presents them as a two-column table model. AddEntry appends at
 * the end and trims at the front, telling attached views of each change; data and headerData
 * format the texts on demand. The free functions carry the column layout between a view and the
 * saved state, where Order is a column's visual position.
 */
#include "ui/EventLog.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <ctime>

#include "resources/ResourceInstance.h"
#include "settings/MainFrameSettings.h"
#include "settings/Settings.h"
#include "platform/LocalTime.h"
#include "ui/ResultMessages.h"

CEventLog::CEventLog(std::function<int()> maxHistory, QObject* parent)
    : QAbstractTableModel(parent), m_maxHistory(std::move(maxHistory)) {
  if (!m_maxHistory) m_maxHistory = [] { return static_cast<int>(GetSettings().LogView.MaxLogHistory); };
  // The titles are padded to two, so headerData can index them for sections 0 and 1 even when the
  // string has fewer lines.
  m_titles = GetResourceInstance().String(ids::kLogColumns).split(QLatin1Char('\n'));
  while (m_titles.size() < 2) m_titles.append(QString());
}

int CEventLog::AddEntry(const QString& text) {
  const int row = static_cast<int>(m_entries.size());
  // Views rely on the begin and end calls enclosing the change to m_entries, with row numbers as
  // they are before the insertion.
  beginInsertRows(QModelIndex(), row, row);
  m_entries.push_back({platform::SecondsNow(), text});
  endInsertRows();
  // The check follows the insertion and removes at most one entry. With a limit of 3 and 3
  // entries, the fourth is added and row 0 goes; with a limit of 0, the new entry itself goes.
  if (static_cast<int64_t>(m_entries.size()) > m_maxHistory()) {
    beginRemoveRows(QModelIndex(), 0, 0);
    m_entries.pop_front();
    endRemoveRows();
  }
  return 0;
}

void CEventLog::Clear() {
  beginResetModel();
  m_entries.clear();
  endResetModel();
}

QString CEventLog::FormatTime(int64_t time) {
  std::tm local{};
  if (!platform::ToLocalTime(time, local)) return QString();
  // A four-digit year gives 19 characters, well within the buffer.
  char text[32];
  const size_t n = std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &local);
  return QString::fromLatin1(text, static_cast<qsizetype>(n));
}

int CEventLog::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

// A table has no children, so a valid parent reports no columns, as it reports no rows.
int CEventLog::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CEventLog::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_entries.size())) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  const CLogEntry& entry = m_entries[static_cast<size_t>(index.row())];
  if (index.column() == 0) return FormatTime(entry.time);
  // Only the shown text is cut; the entry keeps its full length.
  return entry.text.left(kMaxDisplayChars);
}

QVariant CEventLog::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section > 1) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  return m_titles[section];
}

void SetupLogColumns(QTableView& view, const CEventLog& log) {
  const QFontMetrics metrics(view.horizontalHeader()->font());
  view.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int column = 0; column < 2; ++column) {
    const QString title = log.headerData(column, Qt::Horizontal).toString();
    view.setColumnWidth(column, metrics.horizontalAdvance(title) + 16);
  }
  // The time column shows a whole time stamp; every one is as wide as the
  // widest digits make it.
  const QFontMetrics cells(view.font());
  const int stamp = cells.horizontalAdvance(QStringLiteral("8888/88/88 88:88:88")) + 16;
  view.setColumnWidth(0, std::max(view.columnWidth(0), stamp));
}

void ApplyLogColumnState(QTableView& view, const CLogColumnState& state) {
  constexpr size_t kColumns = 2;
  // A state with fewer entries than columns still sets the widths it has, but leaves the order
  // alone.
  const size_t count = std::min(state.Columns.size(), kColumns);
  for (size_t i = 0; i < count; ++i) {
    const int width = state.Columns[i].Width;
    if (width > 0) view.setColumnWidth(static_cast<int>(i), std::min(width, kMaxLogColumnWidth));
  }
  if (count != kColumns) return;
  const int first = state.Columns[0].Order, second = state.Columns[1].Order;
  const bool permutation = (first == 0 && second == 1) || (first == 1 && second == 0);
  if (!permutation) return;
  QHeaderView* header = view.horizontalHeader();
  for (int column = 0; column < static_cast<int>(kColumns); ++column) {
    // moveSection takes visual positions, so the current one is looked up afresh after each move.
    // For orders 1 and 0, column 0 moves from 0 to 1, which pushes column 1 to 0, and the second
    // move changes nothing.
    header->moveSection(header->visualIndex(column), state.Columns[static_cast<size_t>(column)].Order);
  }
}

void StoreLogColumnState(const QTableView& view, CLogColumnState& state) {
  // Starts from two fresh entries, so surplus saved columns are dropped.
  state.Columns.assign(2, CLogColumn());
  for (int column = 0; column < 2; ++column) {
    state.Columns[static_cast<size_t>(column)].Width = view.columnWidth(column);
    state.Columns[static_cast<size_t>(column)].Order = view.horizontalHeader()->visualIndex(column);
  }
}
