#pragma once
// CEventLog: the event log of the main window as a table model, oldest
// entry first, with the columns of string 138 ("time\nmessage"). Each
// addition that leaves more entries than MaxLogHistory drops the oldest one,
// so lowering the limit shrinks the log by one entry per later addition.
//
//   CEventLog log;                        // limit read from the LogView settings
//   view->setModel(&log);
//   SetupLogColumns(*view, log);
//   log.AddEntry(text);
//   addLog = MakeDelegate(&log, &CEventLog::AddLogEntry);   // CAddLogEntryDelegate
//
// Thread safety: interface thread only (other threads post their lines).
#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class CLogColumnState;
class QTableView;

struct CLogEntry {
  int64_t time;  // seconds since 1970-01-01 UTC, when added
  QString text;
};

class CEventLog final : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Longer texts are cut when shown.
  static constexpr int kMaxDisplayChars = 1024;

  // maxHistory: the limit, asked at every addition; default the LogView
  // setting.
  explicit CEventLog(std::function<int()> maxHistory = {}, QObject* parent = nullptr);

  int AddEntry(const QString& text);
  // The same for the log delegate.
  int AddLogEntry(const std::u16string& line) { return AddEntry(QString::fromStdU16String(line)); }
  void Clear();
  bool IsEmpty() const { return m_entries.empty(); }
  const std::deque<CLogEntry>& Entries() const { return m_entries; }

  // "%Y/%m/%d %H:%M:%S" in local time.
  static QString FormatTime(int64_t time);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::function<int()> m_maxHistory;
  std::deque<CLogEntry> m_entries;
  QStringList m_titles;
};

// Each column as wide as its title plus 16 pixels, left-aligned.
void SetupLogColumns(QTableView& view, const CEventLog& log);

// The saved layout of the log list (the LogView member of the MainFrame
// settings): widths above 0 (Qt keeps its minimum section width), capped at
// kMaxLogColumnWidth, and
// the column order when it names each column once. Entries beyond the two
// columns are ignored. The saved view style has no Qt counterpart and is
// kept as it was read.
inline constexpr int kMaxLogColumnWidth = 4096;
void ApplyLogColumnState(QTableView& view, const CLogColumnState& state);
void StoreLogColumnState(const QTableView& view, CLogColumnState& state);
