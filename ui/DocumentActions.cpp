/*
 * Carries out the actions on one job by joining server commands, progress dialogs and the hooks of
 * the owning window. Delete and Save take a row reference because they change the table or the
 * record; View and Reprint only read the job. View and Save both download into a newly created
 * file first: View hands it to a form, Save renames it over the user's target. A failure on the
 * way gives false.
 */
#include "ui/DocumentActions.h"

#include <QFileDialog>

#include <filesystem>
#include <system_error>

#include "platform/FileAccess.h"
#include "platform/FileMode.h"
#include "platform/SystemLog.h"
#include "platform/TempFile.h"
#include "protocol/VexaUserClient.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/CopyJobform.h"
#include "ui/PrintJobform.h"
#include "ui/ProgressDialog.h"
#include "ui/TaskDialog.h"

namespace {

constexpr uint32_t kDeleteQuestion = 160;
constexpr uint32_t kDeleting = 161;
constexpr uint32_t kDownloading = 162;
constexpr uint32_t kSaveExtension = 182;
constexpr uint32_t kSaveFilter = 183;
constexpr uint32_t kDownloaded = 184;
constexpr uint32_t kDoNotRemind = 185;
constexpr uint32_t kReprinting = 206;

void RemoveFile(const std::string& path) {
  std::error_code error;
  // remove also returns false for a file that is already gone, without setting error; only a real
  // failure is logged.
  if (!std::filesystem::remove(path, error) && error) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, path + " could not be removed: " + error.message());
  }
}

// The package goes to a new file beside the target, renamed over it only
// once whole: a failed download neither leaves a torn file nor destroys the
// one the user chose to overwrite.
bool DownloadReplacing(CVexaUserClient& client, int32_t jobId, const std::string& target, IProgressBase& progress) {
  const std::filesystem::path folder = std::filesystem::path(target).parent_path();
  // The part file must lie in the target's own folder, since a rename cannot cross file systems. A
  // bare name such as "a.pdf" has an empty parent path, so "." is used.
  const std::string part = platform::CreateUniqueTempFile(folder.empty() ? std::string(".") : folder.string());
  if (part.empty()) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "no file can be created beside " + target);
    return false;
  }
  if (!client.DownloadJob(jobId, Utf8ToUtf16(part), progress)) {
    RemoveFile(part);
    return false;
  }
  // The temporary file is private; a saved document gets the usual mode.
  std::error_code error;
  std::filesystem::permissions(part, static_cast<std::filesystem::perms>(platform::UsualFileMode()), error);
  // The mode is set before the rename, so the target never appears with the private mode. If
  // setting it fails, the rename is skipped and the existing target stays as it was.
  if (!error) std::filesystem::rename(part, target, error);
  if (error) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, target + " could not be written: " + error.message());
    RemoveFile(part);
    return false;
  }
  return true;
}

}  // namespace

CDocumentActions::CDocumentActions(CVexaUserClient& client, QWidget* owner, CSettings& settings,
                                   CDocumentActionHooks hooks)
    : m_client(client), m_owner(owner), m_settings(settings), m_hooks(std::move(hooks)) {}

bool CDocumentActions::Delete(CDataRowRef<CJobinfo> job) {
  if (!job) return false;
  CTaskDialogConfig question;
  question.mainInstruction = GetResourceInstance().String(kDeleteQuestion);
  question.buttons = CTaskDialogConfig::kYesNo;
  question.icon = CTaskDialogConfig::kWarning;
  question.owner = m_owner;
  if (ShowTaskDialog(question) != kIdYes) return false;
  bool deleted = false;
  {
    // The inner block closes the progress dialog before the table changes and the reload hook
    // runs.
    CProgressDialog progress(kDeleting, m_owner);
    deleted = static_cast<bool>(m_client.DeleteJob(job->JobID, progress));
  }
  if (deleted) {
    if (CDataTable<CJobinfo>* table = job.GetTable()) {
      // The row is searched by record identity, not by a remembered index, because rows may have
      // shifted while the dialogs were open. The loop ends at the removal, as the later indexes
      // are then out of date.
      for (size_t i = 0; i < table->GetCount(); ++i) {
        if (table->GetAt(i).Get() == job.Get()) {
          table->RemoveAt(i);
          break;
        }
      }
    }
  }
  // Runs after a failed delete too, so the list shows what the server really holds.
  if (m_hooks.reload) m_hooks.reload();
  return deleted;
}

bool CDocumentActions::View(const CJobinfo& job) {
  uint32_t kind = 0;
  // The kind is settled before anything is downloaded, so an unsupported Doctype costs no server
  // call and leaves no file.
  if (job.Doctype == 1 || job.Doctype == 2) {
    kind = CPrintJobform::kDialogId;
  } else if (job.Doctype == 4) {
    kind = CCopyJobform::kDialogId;
  } else {
    return false;
  }
  CProgressDialog progress(kDownloading, m_owner);
  const std::string path = platform::CreateUniqueTempFile(platform::TemporaryFolder());
  if (path.empty()) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "no temporary file for a downloaded job package");
    return false;
  }
  if (!m_client.DownloadJob(job.JobID, Utf8ToUtf16(path), progress)) {
    RemoveFile(path);
    return false;
  }
  // The form is opened only after a successful download, so a failed one leaves no empty tab.
  // Until a form exists the file belongs to this method, which must remove it on each early
  // return.
  CJobform* form = m_hooks.openForm ? m_hooks.openForm(kind, QString::fromStdU16String(job.Docname)) : nullptr;
  if (!form) {
    RemoveFile(path);
    return false;
  }
  // The form owns the file from here on, also when it cannot read it.
  return form->LoadPackage(path, progress);
}

bool CDocumentActions::Save(CDataRowRef<CJobinfo> job) {
  if (!job) return false;
  const QString docname = QString::fromStdU16String(job->Docname);
  const QString path = m_hooks.askSavePath ? m_hooks.askSavePath(m_owner, docname) : AskSavePath(m_owner, docname);
  if (path.isEmpty()) return false;
  {
    // The block ends the progress dialog before the reminder below is shown.
    CProgressDialog progress(kDownloading, m_owner);
    if (!DownloadReplacing(m_client, job->JobID, path.toStdString(), progress)) return false;
    // Sets one bit and keeps the others: flags of 3 become 7, and a second download leaves 7.
    job.Edit().Jobflags |= kDownloadedFlag;
    job.Commit();
    if (m_hooks.redraw) m_hooks.redraw();
  }
  if (m_settings.MainFrame.Reminder.DownloadJob != 0) {
    CTaskDialogConfig done;
    done.mainInstruction = GetResourceInstance().String(kDownloaded);
    done.icon = CTaskDialogConfig::kInformation;
    done.owner = m_owner;
    done.verificationText = GetResourceInstance().String(kDoNotRemind);
    bool stop = false;
    ShowTaskDialog(done, &stop);
    // The reminder is only ever switched off here; leaving the box unticked keeps the setting.
    if (stop) m_settings.MainFrame.Reminder.DownloadJob = 0;
  }
  return true;
}

bool CDocumentActions::Reprint(const CJobinfo& job) {
  CProgressDialog progress(kReprinting, m_owner);
  // ReprintJob needs a record to fill; its content is dropped and only success is reported.
  CJobinfo answer;
  return m_client.ReprintJob(job.JobID, 0, answer, progress);
}

QStringList CDocumentActions::SaveFilters(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('|'));
  QStringList filters;
  // Takes the parts in pairs. "Jobs|*.a;*.b|All|*.*|" splits into five parts, the last one empty:
  // i = 0 gives "Jobs (*.a *.b)", i = 2 gives "All (*.*)", and the leftover part has no partner,
  // so the loop ends.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // The two-argument arg fills both places in one pass, so a "%1" inside a name is not replaced
    // again.
    filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return filters;
}

QString CDocumentActions::AskSavePath(QWidget* owner, const QString& fileName) {
  const CResourceInstance& res = GetResourceInstance();
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QString suffix = res.String(kSaveExtension);
  if (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
  dialog.setDefaultSuffix(suffix);
  dialog.setNameFilters(SaveFilters(res.String(kSaveFilter)));
  dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}
