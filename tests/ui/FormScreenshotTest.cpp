// Screenshots of the account view (the seventeen rows in the main grid),
// a print job form showing a page and the options sheet, written to the
// build tree's screenshot folder for a look.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

#include "grid/ValueConverters.h"
#include "ui/ResourceConverterTexts.h"
#include "grid/VexaPrintDaemonView.h"
#include "protocol/VexaUserClient.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "tests/intake/PackageFixture.h"
#include "ui/AccountView.h"
#include "ui/OptionsSheet.h"
#include "ui/PrintJobform.h"

namespace {

// An ASSERT failing in here leaves only this function, so the calling test goes on to its next
// picture.
void Save(QWidget& widget, const char* name) {
  const QString path = QDir(QStringLiteral(VEXA_SCREENSHOT_DIR)).filePath(QString::fromLatin1(name));
  const QPixmap shot = widget.grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

// Builds a view state with one visible column per width, in the order given, so that the pictures
// don't depend on stored column settings.
CViewState Widths(std::initializer_list<int> widths) {
  CViewState state;
  for (int w : widths) {
    CColumnState column;
    column.Width = w;
    column.Visible = 1;
    state.Columns.push_back(column);
  }
  return state;
}

// A page with a heading, lines of "text" and a chart, as PNG bytes.
std::string PageImage(QSize size) {
  QImage page(size, QImage::Format_RGB888);
  page.fill(Qt::white);
  QPainter painter(&page);
  painter.fillRect(QRect(40, 40, size.width() - 80, 28), QColor(30, 70, 140));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(150, 150, 150));
  // The line lengths vary by a fixed rule, so each run draws the same page. At width 420 the line
  // at y 100 loses 700 % 90 = 70 and is 270 long; the next, at y 118, loses 16 and is 324 long.
  for (int y = 100; y < size.height() / 2; y += 18) painter.drawRect(40, y, size.width() - 80 - (y * 7) % 90, 8);
  const int base = size.height() - 60;
  const QColor bars[] = {QColor(220, 80, 60), QColor(240, 170, 40), QColor(70, 160, 90), QColor(60, 120, 200)};
  for (int i = 0; i < 4; ++i) {
    painter.setBrush(bars[i]);
    const int h = 40 + 30 * i;
    // The heights are 40, 70, 100 and 130. Starting each bar at base - h puts their lower edges on
    // one line, 60 pixels above the bottom of the page.
    painter.drawRect(60 + i * 70, base - h, 50, h);
  }
  // The painter has to finish before the image is encoded.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  page.save(&buffer, "PNG");
  // The conversion goes by length, so zero bytes inside the PNG data are kept.
  return bytes.toStdString();
}

class FormScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectBuiltinResources();
    RegisterValueConverters(ResourceConverterTexts());
  }
};

TEST_F(FormScreenshots, AccountView) {
  // Never connected: the rows are filled from the user and options built here, so the picture
  // needs no server.
  CVexaUserClient client;
  CUserinfo user;
  user.Username = u"zhangwei";
  user.UserCode = u"U12";
  user.Aliasname = u"张伟";
  user.CardNO = u"C0012";
  user.AccountNO = u"A-2026-0012";
  user.Birthday = DateStruct{1990, 5, 4};
  user.Usertype = u"学生";
  user.Faretype = u"标准";
  user.Balance = 12550;
  user.SubSeq_1 = 100;
  user.SubSeq_2 = 200;
  user.SubSeq_3 = 300;
  user.Email = u"zhangwei@example.com";
  user.Password = u"x";
  user.PhoneNumber = u"010-5550012";
  user.Address = u"北京市海淀区";
  user.Memo = u"test account";
  CGlobaloption options;
  options.LocalAuthen = 1;
  CAccountView account(client, user, options, nullptr);
  CVexaPrintDaemonView grid;
  ASSERT_TRUE(grid.LoadLayout(205));
  grid.SetImageList(GetResourceInstance().ImageList(202, 16));
  // The grid asks the account view for its cell texts through this delegate. The account is
  // declared before the grid and so outlives it.
  grid.CellValueNeeded = MakeDelegate(&account, &CAccountView::OnCellValue);
  grid.ApplyViewState(Widths({120, 220, 60}));
  grid.SetRowCount(CAccountView::kRowCount);
  grid.resize(440, 420);
  grid.show();
  // Waits until the window is really on screen, so that the picture is taken of a shown window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  Save(grid, "account-view.png");
}

TEST_F(FormScreenshots, PrintJobFormWithAPage) {
  char pattern[] = "/tmp/vexa-shots-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  CTestPackage package;
  CJobTicket ticket = MakeTicket(u"季度报告.pdf", 2);
  for (size_t i = 0; i < 2; ++i) {
    CDataRowRef<CFixedPage> page = ticket.FixedPages.GetAt(i);
    // Page 0 gets Orientation 1 and Color 2, page 1 the reverse, so the two rows differ in both
    // columns. Edit changes the ticket's own row, which is why this comes before the ticket is
    // turned into XML.
    page.Edit().Orientation = static_cast<int32_t>(i + 1);
    page.Edit().Color = static_cast<int32_t>(2 - i);
  }
  package.Add("Metadata.xml", TicketXml(ticket));
  package.Add("PAGE0000.PNG", PageImage(QSize(420, 594)));
  package.Add("PAGE0001.PNG", PageImage(QSize(594, 420)));
  const std::string path = folder + "/job.zip";
  ASSERT_TRUE(package.Write(path));
  // Declared before the form that is created with it, so it is destroyed after the form.
  CSettings settings;
  settings.PrintJobform.SplitterPos = 340;
  std::unique_ptr<CPrintJobform> form = CPrintJobform::Create(settings, nullptr);
  ASSERT_TRUE(form);
  form->resize(720, 420);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_TRUE(form->LoadPackage(path, GetNullProgress()));
  form->Grid().ApplyViewState(Widths({110, 60, 60, 60}));
  Save(*form, "print-job-form.png");
  // The form is destroyed first, while the folder with its package still exists.
  form.reset();
  std::filesystem::remove_all(folder);
}

TEST_F(FormScreenshots, OptionsSheet) {
  CSettings settings;
  settings.Network.Ip = u"print.example";
  COptionsSheet sheet(settings);
  ASSERT_TRUE(sheet.Create());
  // Shown with show and not run modally, so the test keeps control and can switch tabs between the
  // two pictures.
  sheet.Dialog()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.Dialog()));
  Save(*sheet.Dialog(), "options-network.png");
  // The first picture shows the tab the sheet opens with; this one moves to the second tab without
  // opening the sheet again.
  sheet.Tabs()->setCurrentIndex(1);
  Save(*sheet.Dialog(), "options-interface.png");
}

}  // namespace
