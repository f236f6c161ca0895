/*
 * Supplies a grid with the jobs of the session's outbox and carries out the send, delete and view
 * buttons of each row. LayoutText describes the columns as XML, with a member name for value
 * columns and a tag for button columns; CellValue and OnAction answer by those same names and
 * tags. The rows are a snapshot that Reload takes from the session, so a row number or entry
 * pointer holds only until the next Reload. Failures are told to the user through an optional log
 * hook.
 */
#include "ui/OutboxView.h"

#include <QDateTime>

#include "platform/DurableFile.h"
#include "platform/FileAccess.h"
#include "platform/ProcessIdentity.h"
#include "platform/SystemLog.h"
#include "platform/TempFile.h"
#include "protocol/ProgressBase.h"
#include "resources/ResourceInstance.h"
#include "serialization/Strings.h"
#include "session/VexaSession.h"
#include "ui/Jobform.h"
#include "ui/TaskDialog.h"
#include "ui/WindowPrompts.h"

namespace {

// Images of bitmap 202, as the document categories use them.
constexpr int kSendImage = 2;
constexpr int kViewImage = 3;
constexpr int kDeleteImage = 5;

QString Text(uint32_t id) { return GetResourceInstance().String(id); }

// Pack texts are not trusted as markup.
std::string Escaped(const QString& text) {
  // Working byte by byte is fine for UTF-8: the bytes of a multi-byte character are never one of
  // these four ASCII characters, so Chinese text passes unchanged, while "A&B" becomes "A&amp;B".
  std::string out;
  for (char c : text.toStdString()) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Column(uint32_t textId, const char* member, int style, int type, int width, int tag) {
  std::string xml = "<Children><HeaderText>" + Escaped(Text(textId)) + "</HeaderText>";
  xml += "<HeaderStyle>" + std::to_string(style) + "</HeaderStyle><ColumnType>" + std::to_string(type) +
         "</ColumnType><Width>" + std::to_string(width) + "</Width>";
  // The member goes in unescaped, so it must be a plain name. Button columns pass null and get no
  // binding.
  if (member) xml += std::string("<DataMemberBinding>") + member + "</DataMemberBinding>";
  xml += "<Tag>" + std::to_string(tag) + "</Tag></Children>";
  return xml;
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

COutboxView::COutboxView(CVexaSession& session, QWidget* owner, std::string packageFolder, Hooks hooks)
    : m_session(session), m_owner(owner), m_packageFolder(std::move(packageFolder)), m_hooks(std::move(hooks)) {}

std::string COutboxView::LayoutText() {
  constexpr int kRight = static_cast<int>(CGridColumn::kRight);
  constexpr int kCentre = static_cast<int>(CGridColumn::kCentre);
  constexpr int kGroup = static_cast<int>(CGridColumn::kScreenOnly);
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><GridView><Header><Childrens>";
  xml += Column(kDocumentColumn, "Document", 0, CGridColumn::kText, 150, 0);
  xml += Column(kPagesColumn, "Pages", kRight, CGridColumn::kText, 45, 0);
  xml += Column(kKeptColumn, "KeptAt", 0, CGridColumn::kText, 150, 0);
  xml += Column(kAttemptsColumn, "Attempts", kRight, CGridColumn::kText, 65, 0);
  xml += Column(kStateColumn, "State", 0, CGridColumn::kText, 300, 0);
  // Written out by hand instead of with Column, because this heading has to stay open while the
  // three button columns are nested in it.
  xml += "<Children><HeaderText>" + Escaped(Text(kActionsGroup)) +
         "</HeaderText><HeaderStyle>" + std::to_string(kGroup) +
         "</HeaderStyle><ColumnType>0</ColumnType><Width>0</Width><Tag>0</Tag><Childrens>";
  xml += Column(kSendAction, nullptr, kCentre, CGridColumn::kButton, 60, kTagSend);
  xml += Column(kDeleteAction, nullptr, kCentre, CGridColumn::kButton, 60, kTagDelete);
  xml += Column(kViewAction, nullptr, kCentre, CGridColumn::kButton, 60, kTagView);
  xml += "</Childrens></Children></Childrens></Header></GridView>";
  return xml;
}

void COutboxView::Reload() { m_entries = m_session.GetOutbox(); }

// The pointer leads into m_entries. Null means a row out of range, for instance one clicked just
// before the list became shorter; the callers then return false.
const OutboxEntry* COutboxView::At(int row) const {
  if (row < 0 || row >= RowCount()) return nullptr;
  return &m_entries[static_cast<size_t>(row)];
}

QString COutboxView::StateText(const OutboxEntry& entry) {
  QString text;
  switch (entry.state) {
    case OutboxEntry::State::kWaiting: text = Text(kWaiting); break;
    case OutboxEntry::State::kSending: text = Text(kSending); break;
    case OutboxEntry::State::kRetrying: text = FormatResourceText(Text(kRetrying), {Utf8(entry.reason)}); break;
    case OutboxEntry::State::kRefused: text = FormatResourceText(Text(kRefused), {Utf8(entry.reason)}); break;
    case OutboxEntry::State::kDamaged: text = FormatResourceText(Text(kDamaged), {Utf8(entry.reason)}); break;
  }
  // The finished state text becomes the argument of the kOld text, so age is added to the state
  // instead of being a state of its own.
  return entry.old ? FormatResourceText(Text(kOld), {text}) : text;
}

bool COutboxView::CellValue(int row, const CGridColumn& leaf, GridViewCellValueEventArgs& args) const {
  const OutboxEntry* entry = At(row);
  if (!entry) return false;
  // Button columns have no binding and are known by their tag. The value columns are laid out with
  // tag 0 and go on to the member names below.
  switch (leaf.Tag) {
    case kTagSend: args.Image = kSendImage; return true;
    case kTagDelete: args.Image = kDeleteImage; return true;
    case kTagView: args.Image = kViewImage; return true;
    default: break;
  }
  const std::u16string& member = leaf.DataMemberBinding;
  QString text;
  if (member == u"Document") {
    text = Utf8(entry->document);
  } else if (member == u"Pages") {
    text = QString::number(entry->pages);
  } else if (member == u"KeptAt") {
    // keptAt counts seconds since 1970 in UTC; the QDateTime shows it in local time.
    text = QDateTime::fromSecsSinceEpoch(entry->keptAt).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
  } else if (member == u"Attempts") {
    text = QString::number(entry->attempts);
  } else if (member == u"State") {
    text = StateText(*entry);
    // An old job is red whatever its state, even if it is only waiting.
    if (entry->state == OutboxEntry::State::kRefused || entry->state == OutboxEntry::State::kDamaged || entry->old) {
      args.TextColor = QColor(Qt::red);
    }
  } else {
    return false;
  }
  args.SetText(text.toStdU16String());
  return true;
}

// True means that the tag belongs to one of the three buttons, not that the action worked; the
// methods report their own failures.
bool COutboxView::OnAction(int32_t tag, int row) {
  switch (tag) {
    case kTagSend: SendNow(row); return true;
    case kTagDelete: Delete(row); return true;
    case kTagView: View(row); return true;
    default: return false;
  }
}

bool COutboxView::SendNow(int row) {
  const OutboxEntry* entry = At(row);
  if (!entry) return false;
  // Taken before the session call, so the message below does not depend on the entry still being
  // there.
  const QString name = Utf8(entry->document);
  const OutboxResult result = m_session.SendOutbox(entry->id);
  switch (result.code) {
    case OutboxResult::Code::kDone: return true;
    case OutboxResult::Code::kNotLoggedIn:
      // Marked to be sent; the next login sends it.
      if (m_hooks.log) m_hooks.log(Text(kSendAfterLogin));
      return true;
    // The failing codes are listed instead of left to a default, so a compiler that checks
    // switches over enums can point out a new code here.
    case OutboxResult::Code::kNotFound:
    case OutboxResult::Code::kFailed:
    case OutboxResult::Code::kOff: break;
  }
  if (m_hooks.log) m_hooks.log(FormatResourceText(Text(kCannotSend), {name, Utf8(result.reason)}));
  return false;
}

bool COutboxView::Delete(int row) {
  const OutboxEntry* entry = At(row);
  if (!entry) return false;
  // Copies: the question's loop may reload the rows.
  const std::string id = entry->id;
  const QString name = Utf8(entry->document);
  CTaskDialogConfig config;
  config.mainInstruction = FormatResourceText(Text(kDeleteQuestion), {name});
  config.buttons = CTaskDialogConfig::kYesNo;
  // A hidden window is not used as owner; the question then stands on its own.
  config.owner = m_owner && m_owner->isVisible() ? m_owner : nullptr;
  // Any answer but Yes keeps the job.
  if (ShowTaskDialog(config) != kIdYes) return false;
  // The job is named by its id, not its row, because the rows may have moved while the question
  // was open.
  const OutboxResult result = m_session.DeleteOutboxJob(id, "deleted by the user in the window");
  if (result) return true;
  if (m_hooks.log) m_hooks.log(FormatResourceText(Text(kCannotDelete), {name, Utf8(result.reason)}));
  return false;
}

bool COutboxView::View(int row) {
  const OutboxEntry* entry = At(row);
  if (!entry) return false;
  const QString name = Utf8(entry->document);
  // Reports to both logs, by job id in the system log and by document name in the window, and
  // returns false so that a caller can return its result directly. It reads entry, so it must not
  // be called once the rows may have been reloaded.
  auto fail = [&](const std::string& why) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "outbox job " + entry->id + " cannot be viewed: " + why);
    if (m_hooks.log) m_hooks.log(FormatResourceText(Text(kCannotView), {name, Utf8(why)}));
    return false;
  };
  // The form deletes the file it shows: it gets a second name of the kept
  // package, never the package itself. The reserved temporary name makes
  // the link's name unique.
  const std::string folder = m_packageFolder.empty() ? platform::TemporaryFolder() : m_packageFolder;
  const std::string reserved = platform::CreateUniqueTempFile(folder);
  if (reserved.empty()) return fail("no temporary file in " + folder);
  // A reserved name "/tmp/abc" gives the link "/tmp/abc.zip". The reserved file stays until the
  // link is made, so that nobody else is given the same name meanwhile.
  const std::string link = reserved + ".zip";
  std::string why;
  const bool linked = platform::LinkOrCopyFileSynced(entry->packagePath, link, why);
  std::string ignored;
  // Removed whether or not the link was made. A failure is only logged, as the leftover file does
  // not stop the viewing.
  if (!platform::RemoveOwnFile(reserved, ignored)) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, reserved + " could not be removed: " + ignored);
  }
  // Checked only now, so that a failed link does not leave the reserved file behind.
  if (!linked) return fail(why);
  CJobform* form = m_hooks.openForm ? m_hooks.openForm(name) : nullptr;
  if (!form) {
    // No form has taken the link over, so it is removed here; otherwise each such attempt would
    // leave a file in the folder.
    if (!platform::RemoveOwnFile(link, ignored)) {
      platform::WriteSystemLog(platform::LogLevel::kWarning, link + " could not be removed: " + ignored);
    }
    return false;
  }
  // The form owns the link from here on, also when it cannot read it.
  return form->LoadPackage(link, GetNullProgress());
}
