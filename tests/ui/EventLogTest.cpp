// The event log: its length rule, clearing, columns and display texts.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>

#include <cstdlib>
#include <ctime>

#include "net/DelegateTypes.h"
#include "resources/LanguagePack.h"
#include "settings/MainFrameSettings.h"
#include "ui/EventLog.h"

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SelectBuiltinResources(); }
  // Reads the message column, index 1, through the model, so the tests compare what a view would
  // show and not the stored entries.
  static QStringList Texts(const CEventLog& log) {
    QStringList texts;
    for (int row = 0; row < log.rowCount(); ++row) texts << log.data(log.index(row, 1)).toString();
    return texts;
  }
  int limit = 3;
  // The log gets a function and not a number, so a test can change limit between two additions and
  // the next one already obeys it.
  CEventLog log{[this] { return limit; }};
};

TEST_F(EventLogTest, KeepsTheNewestEntriesUpToTheLimit) {
  // With a limit of 3, adding "4" drops "1" and adding "5" drops "2". AddEntry returns 0 whether
  // or not an old entry had to go.
  for (const char* text : {"1", "2", "3", "4", "5"}) EXPECT_EQ(log.AddEntry(QString::fromLatin1(text)), 0);
  EXPECT_EQ(Texts(log), (QStringList{"3", "4", "5"}));
}

TEST_F(EventLogTest, LoweringTheLimitDropsOneOldEntryPerAddition) {
  limit = 5;
  for (int i = 1; i <= 5; ++i) log.AddEntry(QString::number(i));
  limit = 2;
  // The log holds five entries and the limit is now 2, but one addition removes one entry: "1"
  // goes, "6" comes, and five remain. The size therefore stays at five and does not shrink to the
  // new limit.
  log.AddEntry(QStringLiteral("6"));
  EXPECT_EQ(Texts(log), (QStringList{"2", "3", "4", "5", "6"}));
  log.AddEntry(QStringLiteral("7"));
  EXPECT_EQ(Texts(log), (QStringList{"3", "4", "5", "6", "7"}));
}

TEST_F(EventLogTest, ALimitOfZeroKeepsNothing) {
  limit = 0;
  // The new entry itself falls to the limit, so the log is empty again when the call returns.
  log.AddEntry(QStringLiteral("gone"));
  EXPECT_TRUE(log.IsEmpty());
}

TEST_F(EventLogTest, ClearEmptiesTheListAndTheView) {
  log.AddEntry(QStringLiteral("a"));
  log.AddEntry(QStringLiteral("b"));
  // Clearing must reach the view as one model reset, so the spy is attached after the additions
  // and just before Clear.
  QSignalSpy reset(&log, &QAbstractItemModel::modelReset);
  log.Clear();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(log.rowCount(), 0);
  EXPECT_TRUE(log.IsEmpty());
}

TEST_F(EventLogTest, ShowsTimeAndTextUnderTheTwoTitles) {
  EXPECT_EQ(log.columnCount(), 2);
  EXPECT_EQ(log.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("时间"));
  EXPECT_EQ(log.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("信息"));

  // The stamp is taken inside the call, so it must lie between a time read before and one read
  // after it.
  const std::time_t before = std::time(nullptr);
  CAddLogEntryDelegate add = MakeDelegate(&log, &CEventLog::AddLogEntry);
  EXPECT_EQ(add(u"用户 'zhangwei' 登录成功"), 0);
  ASSERT_EQ(log.rowCount(), 1);
  EXPECT_GE(log.Entries()[0].time, before);
  EXPECT_LE(log.Entries()[0].time, std::time(nullptr));
  EXPECT_EQ(log.data(log.index(0, 0)).toString(), CEventLog::FormatTime(log.Entries()[0].time));
  EXPECT_EQ(log.data(log.index(0, 1)).toString(), QString::fromUtf8("用户 'zhangwei' 登录成功"));
  // Only row 0 exists at this point; a row past the end gives an invalid QVariant.
  EXPECT_FALSE(log.data(log.index(1, 1)).isValid());

  // A text of exactly the maximum length is shown whole, and one character more is cut without any
  // mark. The login message is row 0, so these are rows 1 and 2.
  const QString full(CEventLog::kMaxDisplayChars, QLatin1Char('x'));
  log.AddEntry(full);
  log.AddEntry(full + QLatin1Char('y'));
  EXPECT_EQ(log.data(log.index(1, 1)).toString(), full);
  EXPECT_EQ(log.data(log.index(2, 1)).toString(), full);
}

TEST_F(EventLogTest, TimeIsLocalInTheFixedFormat) {
  const char* saved = std::getenv("TZ");
  // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
  const std::string previous = saved ? saved : "";
  // POSIX counts offsets west of Greenwich as positive, so -8 means eight hours ahead of UTC and
  // time 0 reads 08:00:00.
  setenv("TZ", "CST-8", 1);  // China, without the zone database
  tzset();
  EXPECT_EQ(CEventLog::FormatTime(0), QStringLiteral("1970/01/01 08:00:00"));
  EXPECT_EQ(CEventLog::FormatTime(1428575630), QStringLiteral("2015/04/09 18:33:50"));
  // An unset TZ is restored by unsetting it, since an empty value would not mean the same. tzset
  // then makes the C library read it again.
  if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(EventLogTest, TheTimeColumnShowsAWholeStampTheMessageItsTitle) {
  QTableView view;
  view.setModel(&log);
  SetupLogColumns(view, log);
  const QFontMetrics metrics(view.horizontalHeader()->font());
  const QFontMetrics cells(view.font());
  // The widest stamp a real time gives, with the cell's margins.
  EXPECT_GE(view.columnWidth(0), cells.horizontalAdvance(QStringLiteral("2026/12/30 00:00:00")) + 8);
  EXPECT_EQ(view.columnWidth(1), metrics.horizontalAdvance(QString::fromUtf8("信息")) + 16);
}

}  // namespace

namespace {

TEST(EventLogColumns, SavedWidthsAndOrderApplyWithinTheirBounds) {
  // In the table below, a width1 of -1 means that column 1 keeps the width of its title.
  SelectBuiltinResources();
  CEventLog log([] { return 10; });
  struct Case {
    std::vector<std::pair<int, int>> saved;  // width, order
    int width0, width1;
    int visual0;  // where column 0 ends up
  } cases[] = {
      {{{120, 1}, {300, 0}}, 120, 300, 1},
      {{{kMaxLogColumnWidth, 0}, {kMaxLogColumnWidth + 1, 1}}, kMaxLogColumnWidth, kMaxLogColumnWidth, 0},
      {{{30, 0}, {0, 1}}, 30, -1, 0},    // width 0 keeps the title width
      {{{90, 0}, {90, 0}}, 90, 90, 0},    // no permutation: order ignored
      {{{80, 1}}, 80, -1, 0},             // one entry: no order
      {{{70, 1}, {60, 0}, {50, 2}}, 70, 60, 1},  // extra entries ignored
  };
  for (const Case& c : cases) {
    QTableView view;
    view.setModel(&log);
    SetupLogColumns(view, log);
    // Read before the saved state is applied, as this is the width that a missing or zero saved
    // width must leave in place.
    const int titleWidth1 = view.columnWidth(1);
    CLogColumnState state;
    for (const auto& [width, order] : c.saved) {
      CLogColumn column;
      column.Width = width;
      column.Order = order;
      state.Columns.push_back(column);
    }
    ApplyLogColumnState(view, state);
    EXPECT_EQ(view.columnWidth(0), c.width0);
    EXPECT_EQ(view.columnWidth(1), c.width1 < 0 ? titleWidth1 : c.width1);
    // In the first case column 0 has order 1 and column 1 has order 0, so column 0 is shown
    // second.
    EXPECT_EQ(view.horizontalHeader()->visualIndex(0), c.visual0);

    CLogColumnState stored;
    StoreLogColumnState(view, stored);
    // Two columns are stored even when the saved state had one entry or three.
    ASSERT_EQ(stored.Columns.size(), 2u);
    EXPECT_EQ(stored.Columns[0].Width, view.columnWidth(0));
    EXPECT_EQ(stored.Columns[0].Order, c.visual0);
    EXPECT_EQ(stored.Style, 0xFFFFFFFFu);
  }
}

}  // namespace
