// The document actions against the simulator: delete with its question,
// view into the job forms, save with its reminder, reprint.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include "resources/LanguagePack.h"
#include "settings/Settings.h"
#include "tests/intake/PackageFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CopyJobform.h"
#include "ui/DocumentActions.h"
#include "ui/PrintJobform.h"

namespace {

CJobinfo Job(int32_t id, int32_t doctype, const char16_t* name) {
  CJobinfo job;
  job.JobID = id;
  job.UserID = 12;
  job.Doctype = doctype;
  job.Docname = name;
  return job;
}

class DocumentActionsTest : public CServerInterfaceTest {
 protected:
  // The packages are written into the simulator's folder before it starts. The same four jobs then
  // go into the table, so index 0 to 3 means job 1001 to 1004 in the tests below.
  void SetUp() override {
    // The settings object is shared by the whole process and tests change this value, so TearDown
    // writes it back.
    saved = GetSettings().MainFrame.Reminder.DownloadJob;
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vexa-actions-XXXXXX";
    scratch = mkdtemp(pattern);
    AddPackage("job-1001.zip", u"季度报告.pdf", 2);
    AddPackage("job-1002.zip", u"课程表.docx", 3);
    AddPackage("job-1004.zip", u"复印", 1);
    // Job 1003 gets a file that cannot be opened as a package, which the damaged package test
    // relies on.
    server.server.WriteFile("job-1003.zip", "this is no zip archive");
    ASSERT_TRUE(server.Start());
    for (CJobinfo job : {Job(1001, 1, u"季度报告.pdf"), Job(1002, 2, u"课程表.docx"), Job(1003, 3, u"扫描件"),
                         Job(1004, 4, u"复印")}) {
      jobs.Add(job);
    }
  }
  // The forms go before the scratch folder. The error_code overload keeps a failed removal from
  // throwing out of the teardown.
  void TearDown() override {
    GetSettings().MainFrame.Reminder.DownloadJob = saved;
    printForm.reset();
    copyForm.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }

  // An ASSERT that fails in here returns from this helper only; SetUp carries on with its next
  // step.
  void AddPackage(const std::string& name, const std::u16string& doc, int pages) {
    CTestPackage package;
    package.Add("Metadata.xml", TicketXml(MakeTicket(doc, pages)));
    for (int i = 0; i < pages; ++i) {
      // Page widths tell pages apart: page 0 is 30 pixels wide, page 1 is 40 and page 2 is 50. The
      // view test recognises the first page by its 30.
      char page[32];
      std::snprintf(page, sizeof(page), "PAGE%04d.PNG", i);
      package.Add(page, MakePng(30 + 10 * i, 40));
    }
    ASSERT_TRUE(package.Write((server.server.Dir() / name).string()));
  }

  // The main window's part: one form of each kind, reused and renamed.
  CDocumentActionHooks Hooks() {
    // The lambdas capture the fixture and read its members when called, so a test may set savePath
    // after it has built its actions.
    CDocumentActionHooks hooks;
    hooks.reload = [this] { ++reloads; };
    hooks.redraw = [this] { ++redraws; };
    hooks.openForm = [this](uint32_t kind, const QString& name) -> CJobform* {
      tabText = name;
      if (kind == CPrintJobform::kDialogId) {
        // The comma operator puts both the creation and the count under the if, so formsMade rises
        // only when a form is really made. A reused form leaves it unchanged.
        if (!printForm) printForm = CPrintJobform::Create(GetSettings(), &owner), ++formsMade;
        return printForm.get();
      }
      if (!copyForm) copyForm = CCopyJobform::Create(GetSettings(), &owner), ++formsMade;
      return copyForm.get();
    };
    // An empty savePath, the initial value, stands for a file dialog the user cancelled.
    hooks.askSavePath = [this](QWidget*, const QString& name) {
      askedName = name;
      return savePath;
    };
    return hooks;
  }

  int saved = 1;
  std::string scratch;
  CLoggedInServer server;
  CDataTable<CJobinfo> jobs;
  // Parent of both forms. It is declared before them, so they are destroyed first and the parent
  // never deletes a form that a unique_ptr still owns.
  QWidget owner;
  std::unique_ptr<CPrintJobform> printForm;
  std::unique_ptr<CCopyJobform> copyForm;
  int formsMade = 0;
  int reloads = 0;
  int redraws = 0;
  QString tabText;
  QString askedName;
  QString savePath;
};

TEST_F(DocumentActionsTest, DeleteAnsweredNoSendsNothing) {
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  // Made before Delete is called, because the question has to be answered while that call is still
  // running.
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::No); });
  EXPECT_FALSE(actions.Delete(jobs.GetAt(0)));
  ASSERT_EQ(answers.messages.size(), 1u);
  EXPECT_EQ(answers.messages[0], QString::fromUtf8("确定要删除文档吗？"));
  EXPECT_EQ(server.server.Count("1029 "), 0u);
  EXPECT_EQ(jobs.GetCount(), 4u);
  EXPECT_EQ(reloads, 0);
}

TEST_F(DocumentActionsTest, DeleteAnsweredYesRemovesTheRowAndReloads) {
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Yes); });
  // Delete is given only the row reference, yet the row disappears from jobs: it removes the row
  // from the table the reference came from.
  EXPECT_TRUE(actions.Delete(jobs.GetAt(1)));
  EXPECT_EQ(server.server.Count("1029 job=1002"), 1u);
  ASSERT_EQ(jobs.GetCount(), 3u);
  // With 1002 gone from index 1, the rows are 1001, 1003 and 1004, so 1003 has moved up into its
  // place.
  EXPECT_EQ(jobs.GetAt(1)->JobID, 1003);
  EXPECT_EQ(reloads, 1);
  // A job the server no longer has: the row stays, the category reloads anyway.
  CDataTable<CJobinfo> gone;
  // Job 1002 was deleted on the server just above, so a second table holding it again gives a
  // request that must fail.
  gone.Add(Job(1002, 2, u"课程表.docx"));
  EXPECT_FALSE(actions.Delete(gone.GetAt(0)));
  EXPECT_EQ(gone.GetCount(), 1u);
  EXPECT_EQ(reloads, 2);
}

TEST_F(DocumentActionsTest, ViewingASecondPrintedDocumentReplacesThePagesInTheSameForm) {
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  ASSERT_TRUE(actions.View(*jobs.GetAt(0)));
  ASSERT_TRUE(printForm);
  // Copied now, because the second View gives the form another package path while the test still
  // needs the old one.
  const std::string first = printForm->PackagePath();
  EXPECT_TRUE(std::filesystem::exists(first));
  // The mask drops the set-id and sticky bits; what is left must be exactly read and write for the
  // owner.
  EXPECT_EQ(std::filesystem::status(first).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(printForm->Grid().GetRowCount(), 2);
  EXPECT_EQ(printForm->ImageView().Image().width(), 30);  // the first page shows
  EXPECT_EQ(tabText, QString::fromUtf8("季度报告.pdf"));

  ASSERT_TRUE(actions.View(*jobs.GetAt(1)));
  EXPECT_EQ(formsMade, 1);
  EXPECT_EQ(tabText, QString::fromUtf8("课程表.docx"));
  EXPECT_EQ(printForm->Ticket().DocName, u"课程表.docx");
  EXPECT_EQ(printForm->Grid().GetRowCount(), 3);
  EXPECT_FALSE(std::filesystem::exists(first));  // the first package went with its pages
  // Taken before the reset, since afterwards there is no form left to ask.
  const std::string second = printForm->PackagePath();
  printForm.reset();
  EXPECT_FALSE(std::filesystem::exists(second));  // and the second with the form
}

TEST_F(DocumentActionsTest, CopyJobsOpenTheCopyFormAndScansHaveNoView) {
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  ASSERT_TRUE(actions.View(*jobs.GetAt(3)));
  ASSERT_TRUE(copyForm);
  EXPECT_FALSE(printForm);
  EXPECT_EQ(copyForm->Grid().GetRowCount(), 1);
  // Job 1003 has Doctype 3 here. View returns false without any download request for it, so the
  // type is judged before the server is asked.
  EXPECT_FALSE(actions.View(*jobs.GetAt(2)));
  EXPECT_EQ(server.server.Count("1027 job=1003"), 0u);
}

TEST_F(DocumentActionsTest, ADamagedDownloadedPackageShowsAnErrorInTheForm) {
  CDataTable<CJobinfo> damaged;
  // The same job id as in the fixture, but with Doctype 2 in place of 3. View therefore treats it
  // as a printed document and gets as far as opening the broken package.
  damaged.Add(Job(1003, 2, u"扫描件"));  // its package is no zip
  std::vector<QString> log;
  CDocumentActionHooks hooks = Hooks();
  // The original hook is copied out before it is replaced; the new lambda would otherwise call
  // itself. It installs the log on the form before returning it, so the message from the load that
  // follows is caught.
  auto open = hooks.openForm;
  hooks.openForm = [&](uint32_t kind, const QString& name) {
    CJobform* form = open(kind, name);
    form->SetLog([&](const QString& line) { log.push_back(line); });
    return form;
  };
  CDocumentActions actions(server.client, &owner, GetSettings(), hooks);
  EXPECT_FALSE(actions.View(*damaged.GetAt(0)));
  ASSERT_TRUE(printForm);
  EXPECT_EQ(printForm->ErrorText(), QString::fromUtf8("无法打开文档：文件已损坏、过大或不是作业包"));
  EXPECT_EQ(printForm->Grid().GetRowCount(), 0);
  EXPECT_TRUE(printForm->PackagePath().empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].contains(QStringLiteral("not a zip"))) << log[0].toStdString();

  // A good package afterwards clears the error.
  EXPECT_TRUE(actions.View(*jobs.GetAt(0)));
  EXPECT_TRUE(printForm->ErrorText().isEmpty());
}

TEST_F(DocumentActionsTest, SaveMarksTheJobDownloadedAndRemindsUntilTicked) {
  GetSettings().MainFrame.Reminder.DownloadJob = 1;
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  savePath = QString::fromStdString(scratch + "/saved.zip");
  {
    // The inner block ends this helper before the second one is made further down, so only one at
    // a time answers dialogs.
    CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Ok, /*tick=*/true); });
    ASSERT_TRUE(actions.Save(jobs.GetAt(0)));
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], QString::fromUtf8("文档下载完成"));
  }
  EXPECT_EQ(askedName, QString::fromUtf8("季度报告.pdf"));
  // Compared with the flag itself, so the check does not depend on which other bits Jobflags
  // holds.
  EXPECT_EQ(jobs.GetAt(0)->Jobflags & CDocumentActions::kDownloadedFlag, CDocumentActions::kDownloadedFlag);
  EXPECT_EQ(redraws, 1);
  EXPECT_GT(std::filesystem::file_size(scratch + "/saved.zip"), 0u);
  EXPECT_EQ(GetSettings().MainFrame.Reminder.DownloadJob, 0);

  // The ticked box holds across a save and load of the settings.
  const std::string config = scratch + "/VexaPrintDaemon.config";
  ASSERT_TRUE(GetSettings().Save(config));
  CSettings restarted;
  ASSERT_TRUE(restarted.Load(config));
  EXPECT_EQ(restarted.MainFrame.Reminder.DownloadJob, 0);
  // Built on the reloaded settings and not on GetSettings(), so the silence below comes from the
  // value read back from the file. savePath is unchanged, so this save goes to the same saved.zip.
  CDocumentActions later(server.client, &owner, restarted, Hooks());
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Ok); });
  EXPECT_TRUE(later.Save(jobs.GetAt(1)));
  EXPECT_TRUE(answers.messages.empty());
  EXPECT_EQ(answers.dialogs, 0);
}

TEST_F(DocumentActionsTest, SavingWithTheReminderOffShowsNoMessage) {
  GetSettings().MainFrame.Reminder.DownloadJob = 0;
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  savePath = QString::fromStdString(scratch + "/quiet.zip");
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Ok); });
  EXPECT_TRUE(actions.Save(jobs.GetAt(0)));
  EXPECT_EQ(answers.dialogs, 0);
  EXPECT_TRUE(std::filesystem::exists(scratch + "/quiet.zip"));
}

TEST_F(DocumentActionsTest, AFailedSaveKeepsTheFileItWouldHaveReplaced) {
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  // The stream is a temporary that closes at the semicolon, so the text is on disk before Save
  // runs.
  savePath = QString::fromStdString(scratch + "/keep.zip");
  { std::ofstream(scratch + "/keep.zip") << "the user's own file"; }
  CDataTable<CJobinfo> unknown;
  // No package was added for job 4242, so the save fails only after a target path has been chosen.
  unknown.Add(Job(4242, 3, u"无此文档"));
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Ok); });
  EXPECT_FALSE(actions.Save(unknown.GetAt(0)));
  EXPECT_EQ(ReadTextFile(scratch + "/keep.zip"), "the user's own file");
  EXPECT_EQ(unknown.GetAt(0)->Jobflags & CDocumentActions::kDownloadedFlag, 0);
  // The empty braces become the end iterator, so this counts the folder's entries. One means
  // keep.zip alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch), {}), 1);  // no torn file beside it
  // Cancelled in the dialog: nothing asked of the server.
  savePath.clear();
  EXPECT_FALSE(actions.Save(jobs.GetAt(0)));
  // Holds for the whole test, since the failed save before it asked for job 4242.
  EXPECT_EQ(server.server.Count("1027 job=1001"), 0u);
}

TEST_F(DocumentActionsTest, ReprintSendsTheJobAndShowsNothing) {
  CDocumentActions actions(server.client, &owner, GetSettings(), Hooks());
  CDialogAnswers answers([](QWidget* w) { Press(w, QMessageBox::Ok); });
  EXPECT_TRUE(actions.Reprint(*jobs.GetAt(1)));
  EXPECT_EQ(server.server.Count("1026 job=1002 freely=0"), 1u);
  EXPECT_EQ(answers.dialogs, 0);
}

TEST(DocumentActionFilters, TheFilterStringBecomesTheDialogsFilters) {
  // Labels and patterns alternate between the bars, and the bar at the end adds no empty filter.
  EXPECT_EQ(CDocumentActions::SaveFilters(QString::fromUtf8("压缩文件|*.zip|所有文件|*.*|")),
            QStringList({QString::fromUtf8("压缩文件 (*.zip)"), QString::fromUtf8("所有文件 (*.*)")}));
  // The semicolon between patterns becomes a space: *.a;*.b turns into (*.a *.b).
  EXPECT_EQ(CDocumentActions::SaveFilters(QStringLiteral("Odd|*.a;*.b")), QStringList({QStringLiteral("Odd (*.a *.b)")}));
  EXPECT_TRUE(CDocumentActions::SaveFilters(QString()).isEmpty());
}

}  // namespace
