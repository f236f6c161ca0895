// vexa-screenshots: the README's images, made from the real window against
// the server simulator seeded with its bundled fixture, at the sizes a new
// user gets (no saved settings, default column widths).
//
//   vexa-screenshots --server build/tools/server/vexa-print-server
//                    --fixture tools/server/fixture.xml --out docs/images
//
// It starts the simulator on a free loopback port, logs in as the
// fixture's user, shows each view of the 1280x800 window in turn and writes
// one PNG per view; scripts/screenshots runs it. Exit 0 when every image
// was written.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <string>

#include "grid/ValueConverters.h"
#include "grid/VexaPrintDaemonView.h"
#include "platform/UserPaths.h"
#include "resources/LanguagePack.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/Jobform.h"
#include "ui/LoginDlg.h"
#include "ui/MainFrame.h"
#include "ui/MessagePumpHook.h"
#include "ui/OptionsSheet.h"
#include "ui/ResourceConverterTexts.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Counts images that could not be made instead of stopping at the first, so that one failure does
// not cost the others; main turns the count into the exit code.
struct Shots {
  QDir out;
  int failures = 0;

  void Save(const QPixmap& shot, const char* name) {
    const QString path = out.filePath(QString::fromLatin1(name));
    if (shot.isNull() || !shot.save(path)) {
      std::fprintf(stderr, "screenshots: %s not written\n", qPrintable(path));
      ++failures;
      return;
    }
    std::printf("%s %dx%d\n", qPrintable(path), shot.width(), shot.height());
  }
};

// Lets posted work, layouts and paints run.
void Settle(int ms = 150) {
  // The timer ends only by being handled in processEvents, so the loop runs at least until the
  // time is up and the events due by then get their turn.
  QTimer done;
  done.setSingleShot(true);
  done.start(ms);
  while (done.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Answers every message box with its default button, as a user clicking
// through would (the download reminder of the job form, for one).
void AnswerMessageBoxes() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box && box->isVisible()) {
      QAbstractButton* button = box->defaultButton();
      // Without a default button the first one is taken; value(0) gives null for a box with no
      // buttons, which is then left alone.
      if (!button) button = box->buttons().value(0);
      if (button) button->click();
    }
  }
}

bool SelectCategory(CMainFrame& frame, const QString& text) {
  // The first tab has to be in front, or the grab would show a job form opened in another tab.
  frame.GetTabBar()->setCurrentIndex(0);
  // The search goes down into nested items and needs the whole text to match; of several matches
  // the first is selected.
  const auto found = frame.GetTree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  if (found.isEmpty()) return false;
  frame.GetTree()->setCurrentItem(found.first());
  Settle();
  return true;
}

// Gives the leaf index of the first column with exactly this header, or -1, which the caller must
// check before asking for a cell.
int ColumnOf(const CVexaPrintDaemonView& grid, const char16_t* header) {
  for (int i = 0; i < grid.GetColumns().LeafCount(); ++i) {
    if (grid.GetColumns().Leaf(i).HeaderText == header) return i;
  }
  return -1;
}

void Click(QWidget* target, QPoint at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The buttons argument is the state after the event: left held after the press, none after the
    // release. sendEvent delivers at once, so the handlers have run when Click returns.
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
}

// A tip is a window of its own: painted over its dialog where it sits.
QPixmap WithTip(QWidget& dialog, QWidget& tip) {
  const QPixmap shot = dialog.grab();
  // The tip's position is in screen coordinates and is mapped to the dialog's. The canvas then
  // grows to hold both: a 400x300 dialog with a 200x60 tip at (300, 280) gives 500x340, white
  // where neither paints.
  const QPoint at = dialog.mapFromGlobal(tip.pos());
  QPixmap canvas(qMax(shot.width(), at.x() + tip.width()), qMax(shot.height(), at.y() + tip.height()));
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.drawPixmap(0, 0, shot);
  painter.drawPixmap(at, tip.grab());
  return canvas;
}

// With tip set, the identifier stays empty and OK is pressed to provoke the tip; otherwise the
// form is shown filled in. A dialog that cannot be created counts as one failed image.
void ShootLogin(Shots& shots, QWidget* owner, const char* name, bool tip) {
  CAccountSettings account;
  account.ID = tip ? u"" : u"zhangwei";
  account.AccType = 4;
  CLoginDlg dlg(owner, account);
  if (!dlg.Create()) {
    ++shots.failures;
    return;
  }
  dlg.Dialog()->show();
  Settle();
  if (tip) {
    dlg.OnOK();  // an empty identifier: the tip shows
    Settle();
    // Grabbing a widget is not a const operation, while Tip() hands out a const reference, hence
    // the cast.
    shots.Save(WithTip(*dlg.Dialog(), const_cast<CInfoTipCtrl&>(dlg.Tip())), name);
  } else {
    dlg.Dialog()->findChild<QLineEdit*>(QStringLiteral("id1005"))->setText(QStringLiteral("secret"));
    Settle(50);
    shots.Save(dlg.Dialog()->grab(), name);
  }
  dlg.Dialog()->reject();
}

// Gives the word after the first occurrence of name, or an empty string when the name is absent or
// is the last word.
QString Arg(const QStringList& args, const QString& name) {
  const int at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin on construction. Offscreen
  // needs no display; a value already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Closing a dialog or the frame must not quit the application while images are still to be made.
  app.setQuitOnLastWindowClosed(false);
  const QStringList args = app.arguments();
  const QString serverPath = Arg(args, QStringLiteral("--server"));
  const QString fixture = Arg(args, QStringLiteral("--fixture"));
  Shots shots{QDir(Arg(args, QStringLiteral("--out")))};
  if (serverPath.isEmpty() || fixture.isEmpty() || !shots.out.exists()) {
    std::fprintf(stderr, "usage: vexa-screenshots --server PROGRAM --fixture FILE --out FOLDER\n");
    return 2;
  }
  // Declared before the server process and so destroyed after it: the folder goes once the process
  // that writes there has ended, on early returns too.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;

  QProcess server;
  // Only standard error is passed through; standard output stays readable here because the port is
  // announced on it.
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(serverPath, {QStringLiteral("--fixture"), fixture, QStringLiteral("--data"), scratch.filePath("data"),
                            QStringLiteral("--journal"), scratch.filePath("journal.txt"), QStringLiteral("--port"),
                            QStringLiteral("0")});
  if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
    std::fprintf(stderr, "screenshots: the simulator did not start\n");
    return 1;
  }
  const QRegularExpressionMatch port =
      QRegularExpression(QStringLiteral("listening on .*:(\\d+)")).match(QString::fromUtf8(server.readLine()));
  if (!port.hasMatch()) return 1;

  // A new user's settings: nothing saved, the simulator as the server.
  CSettings& settings = GetSettings();
  settings.Network.Ip = u"127.0.0.1";
  settings.Network.Port = port.captured(1).toUInt();
  settings.Network.Timeout = 5000;
  settings.Account.ID = u"zhangwei";
  settings.Account.AccType = 4;
  // The language is chosen before the frame exists, because the category names used below are
  // looked up in the resource instance.
  SelectLanguage(platform::ExecutablePath(), 0x0804);
  RegisterValueConverters(ResourceConverterTexts());
  InstallInterfaceMessagePump();
  // A modal box runs an event loop of its own, in which this timer still fires, so a box opened in
  // the middle of a call is answered and does not block the run.
  QTimer answers;
  QObject::connect(&answers, &QTimer::timeout, &AnswerMessageBoxes);
  answers.start(100);

  int status = 0;
  {
    // The frame lives in this block only, so that it is gone before the language changes and the
    // server is stopped.
    CMainFrame::Options options;
    // The process id keeps the pipe names of two simultaneous runs apart.
    options.pipeName = u"\\\\.\\pipe\\vexa-screenshots-" + QString::number(QCoreApplication::applicationPid()).toStdU16String();
    options.packageFolder = scratch.filePath(QStringLiteral("packages")).toStdString();
    QDir().mkpath(QString::fromStdString(options.packageFolder));
    options.updateFolder = scratch.path().toStdString();
    options.trayAvailable = [] { return true; };
    CMainFrame frame(options);
    if (!frame.Create()) return 1;
    frame.resize(kWidth, kHeight);
    frame.show();
    Settle(300);
    // The password is put into a copy, so this step leaves the settings object without one.
    CAccountSettings account = settings.Account;
    account.Password = u"secret";
    if (!frame.LoginWith(account)) {
      std::fprintf(stderr, "screenshots: the fixture's user could not log in\n");
      return 1;
    }
    Settle(300);
    const CResourceInstance& res = GetResourceInstance();
    shots.Save(frame.grab(), "account-view.png");
    // Categories are named by resource string so that they match the tree in the chosen language;
    // the one literal is looked up by its own text.
    struct View {
      QString category;
      const char* name;
    } views[] = {
        {res.String(146), "main-window.png"},       // 待打印
        {res.String(145), "grid-job-list.png"},     // 已打印
        {res.String(147), "main-scanned.png"},
        {res.String(148), "main-copied.png"},
        {res.String(189), "grid-print-points.png"},
        {QString::fromUtf8("一楼打印点"), "main-prices.png"},
        {res.String(207), "main-statistics.png"},
        {res.String(208), "main-print-flow.png"},
    };
    for (const View& view : views) {
      // A missing category costs its own image and is counted; the remaining views are still
      // taken.
      if (!SelectCategory(frame, view.category)) {
        std::fprintf(stderr, "screenshots: no category %s\n", qPrintable(view.category));
        ++shots.failures;
        continue;
      }
      shots.Save(frame.grab(), view.name);
    }
    // The first waiting document opened in its tab, as its 查看 cell does.
    SelectCategory(frame, res.String(146));
    CVexaPrintDaemonView* grid = frame.GetGrid();
    const int view = ColumnOf(*grid, u"查看");
    // Row 0 is the first document. Without the column or a visible cell nothing is clicked, and
    // the tab count below reports the failure.
    if (view >= 0 && !grid->CellRect(view, 0).isEmpty()) {
      Click(grid->viewport(), grid->CellRect(view, 0).center());
      Settle(800);
    }
    // The first tab is there from the start, so a second one shows that the click opened a form.
    if (frame.GetTabBar()->count() > 1) {
      shots.Save(frame.grab(), "main-window-jobform.png");
      if (QWidget* form = frame.findChild<CJobform*>()) shots.Save(form->grab(), "print-job-form.png");
    } else {
      std::fprintf(stderr, "screenshots: the job form did not open\n");
      ++shots.failures;
    }
    frame.GetTabBar()->setCurrentIndex(0);

    {
      COptionsSheet sheet(settings, &frame);
      if (sheet.Create()) {
        sheet.Dialog()->show();
        Settle();
        shots.Save(sheet.Dialog()->grab(), "options-network.png");
        // The sheet is grabbed as it opens, then again after switching to its second tab; the
        // pause lets the new page be laid out and painted first.
        sheet.Tabs()->setCurrentIndex(1);
        Settle();
        shots.Save(sheet.Dialog()->grab(), "options-interface.png");
        sheet.Dialog()->reject();
      } else {
        ++shots.failures;
      }
    }
    ShootLogin(shots, &frame, "login-zh.png", false);
    ShootLogin(shots, &frame, "login-tip-zh.png", true);
    frame.Logout();
  }
  // Any result other than kPack would leave the dialog in another language, so no image is made
  // then. The owner is null because the frame is already destroyed.
  if (SelectLanguage(platform::ExecutablePath(), 0x0409) == LanguageSelection::kPack) {
    ShootLogin(shots, nullptr, "login-en.png", false);
  } else {
    std::fprintf(stderr, "screenshots: no English pack beside the program\n");
    ++shots.failures;
  }
  // Asks the simulator to end and kills it only if it is still running after five seconds.
  server.terminate();
  if (!server.waitForFinished(5000)) server.kill();
  status = shots.failures == 0 ? 0 : 1;
  return status;
}
