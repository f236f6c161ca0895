/*
 * Supplies the account grid with its texts and carries out the edits behind its links. A fixed
 * table maps each row to a label and a named member of the user record, which is looked up and
 * formatted whenever the grid asks, so a changed record shows on the next redraw. A click on a
 * link leads to a dialog and a server update, or to the server's password page. The client, record
 * and options are held by reference and must outlive the view.
 */
#include "ui/AccountView.h"

#include <QDesktopServices>

#include <string_view>

#include "grid/GridViewImpl.h"
#include "grid/ValueConverters.h"
#include "protocol/ResponseCodes.h"
#include "protocol/VexaUserClient.h"
#include "resources/ResourceInstance.h"
#include "settings/Settings.h"
#include "ui/DisplayText.h"
#include "ui/EmailEditDlg.h"
#include "ui/NewPasswordDlg.h"
#include "ui/ResultMessages.h"
#include "ui/TaskDialog.h"

namespace {

// One grid row: label and key both go to DisplayText for the caption, member is the name looked up
// in the record's descriptors, and format is either a plain format or "Converter=" and a
// converter's name.
struct AccountRow {
  uint32_t label;
  const char* member;
  const char16_t* format;
  const char16_t* key;
};
// The position is the row number. kEmailRow (12) and kPasswordRow (13) point into this order, so
// inserting or moving a row means changing them and kRowCount too.
constexpr AccountRow kRows[CAccountView::kRowCount] = {
    {144, "Username", u"", u"IDS_USERNAME"},
    {134, "UserCode", u"", u"IDS_USERCODE"},
    {151, "Aliasname", u"", u"IDS_ALIASNAME"},
    {152, "CardNO", u"", u"IDS_CARDNO"},
    {153, "AccountNO", u"", u"IDS_ACCOUNTNO"},
    {154, "Birthday", u"%Y-%m-%d", u""},
    {171, "Usertype", u"", u""},
    {172, "Faretype", u"", u""},
    {202, "Balance", u"Converter=CurrencyConverter", u"IDS_BALANCE"},
    {203, "SubSeq_1", u"Converter=CurrencyConverter", u"IDS_SUBSEQ1"},
    {204, "SubSeq_2", u"Converter=CurrencyConverter", u"IDS_SUBSEQ2"},
    {205, "SubSeq_3", u"Converter=CurrencyConverter", u"IDS_SUBSEQ3"},
    {155, "Email", u"", u""},
    {196, "Password", u"Converter=PasswordConverter", u""},
    {156, "PhoneNumber", u"", u""},
    {157, "Address", u"", u""},
    {158, "Memo", u"", u""},
};
constexpr std::u16string_view kConverterPrefix = u"Converter=";

bool ValidRow(int row) { return row >= 0 && row < CAccountView::kRowCount; }

}  // namespace

CAccountView::CAccountView(CVexaUserClient& client, CUserinfo& user, CGlobaloption& options, QWidget* owner,
                           CAccountViewHooks hooks)
    : m_client(client), m_user(user), m_options(options), m_owner(owner), m_hooks(std::move(hooks)) {}

QString CAccountView::Label(int row) const {
  if (!ValidRow(row)) return {};
  const AccountRow& r = kRows[row];
  return DisplayText(r.key, CUISettings::DefaultLangID(), r.label);
}

// Gives an empty text for a row out of range or a member name without a descriptor, so a mistyped
// name in the table shows as a blank cell.
QString CAccountView::Value(int row) const {
  if (!ValidRow(row)) return {};
  const AccountRow& r = kRows[row];
  const MemberDescriptor* descriptor = FindMember(GetMemberDescriptors<CUserinfo>(), kTagByName, r.member);
  if (!descriptor) return {};
  // The descriptor holds the member's byte offset within CUserinfo, so it may only be applied to a
  // record of that type.
  const void* member = reinterpret_cast<const char*>(&m_user) + descriptor->offset;
  const std::u16string_view format = r.format;
  if (format.substr(0, kConverterPrefix.size()) == kConverterPrefix) {
    const std::string name = Utf16ToUtf8(format.substr(kConverterPrefix.size()));
    if (IFormatProvider* converter = FindValueConverter(name)) {
      return QString::fromStdU16String(MemberDescriptor::ToString(*descriptor, member, converter));
    }
    // With an unknown converter the value is shown in the default format; passing r.format on
    // would treat "Converter=..." as a format itself.
    return QString::fromStdU16String(MemberDescriptor::ToString(*descriptor, member, u""));
  }
  return QString::fromStdU16String(MemberDescriptor::ToString(*descriptor, member, r.format));
}

// Must agree with the branches in OnCellClick, or a link would show that does nothing.
bool CAccountView::PasswordEditable() const { return m_options.LocalAuthen != 0 || !m_options.EditPassword.empty(); }

bool CAccountView::OnCellValue(void*, GridViewCellValueEventArgs* args) {
  if (!ValidRow(args->Row)) return false;
  switch (args->Column) {
    case kLabelColumn:
      args->SetText(Label(args->Row).toStdU16String());
      return true;
    case kValueColumn:
      args->SetText(Value(args->Row).toStdU16String());
      return true;
    case kLinkColumn:
      if (args->Row == kEmailRow || (args->Row == kPasswordRow && PasswordEditable())) {
        args->Image = kEditImage;
      } else {
        // Tells the grid that the cell is empty on purpose; the request still counts as answered.
        args->State |= GridViewCellValueEventArgs::kNoContent;
      }
      return true;
    default:
      return false;
  }
}

bool CAccountView::OnCellClick(void* sender, GridViewCellMouseEventArgs* args) {
  // The view must be bound only to a CGridViewImpl, since the cast is not checked.
  auto* grid = static_cast<CGridViewImpl*>(sender);
  // The range check comes first because Leaf is then called with this index. The link column is
  // recognised by its tag here, not by its position.
  if (!grid || args->Column < 0 || args->Column >= grid->GetColumns().LeafCount()) return false;
  if (grid->GetColumns().Leaf(args->Column).Tag != kLinkTag) return false;
  if (args->Row == kPasswordRow) {
    // A local change wins when the options allow both it and the server's page.
    if (m_options.LocalAuthen != 0) {
      ChangePassword();
    } else if (!m_options.EditPassword.empty()) {
      const QUrl url(QString::fromStdU16String(m_options.EditPassword));
      // The address comes from the server: a web page, never a local file
      // or program the desktop would run.
      const QString scheme = url.scheme().toLower();
      // An address without a scheme is refused too, as its scheme is empty.
      if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
      if (m_hooks.openUrl) {
        m_hooks.openUrl(url);
      } else {
        QDesktopServices::openUrl(url);
      }
    } else {
      return false;  // no link is shown there
    }
  } else if (args->Row == kEmailRow) {
    ChangeEmail();
  } else {
    return false;
  }
  // Runs after a cancelled or failed edit as well; true means that the click was on a link, not
  // that anything changed.
  grid->RedrawRows(args->Row, args->Row);
  return true;
}

// The server's answer goes into a record of its own, so a refused change leaves the shown user
// untouched. Any status but kUserinfo counts as a failure and is reported; cancelling the dialog
// is silent.
bool CAccountView::ChangePassword() {
  CNewPasswordDlg dlg(m_owner);
  if (dlg.DoModal() != kIdOk) return false;
  CUserinfo answer;
  const uint32_t status =
      m_client.UpdateUser(m_client.MakePasswordChange(dlg.m_oldPassword, dlg.m_newPassword), answer, GetNullProgress());
  if (status != response::kUserinfo) {
    ShowResult(status);
    return false;
  }
  // Writes through the reference into the main window's record, so other users of it see the
  // change at once.
  m_user = answer;
  CTaskDialogConfig done;
  done.mainInstruction = GetResourceInstance().String(kPasswordChanged);
  done.icon = CTaskDialogConfig::kInformation;
  done.owner = m_owner;
  ShowTaskDialog(done);
  return true;
}

// Works like ChangePassword, but starts the dialog with the current address and shows no message
// on success, as the redrawn row displays the new value.
bool CAccountView::ChangeEmail() {
  CEmailEditDlg dlg(m_owner);
  dlg.m_email = m_user.Email;
  if (dlg.DoModal() != kIdOk) return false;
  CUserinfo answer;
  const uint32_t status = m_client.UpdateUser(CVexaUserClient::MakeEmailChange(dlg.m_email), answer, GetNullProgress());
  if (status != response::kUserinfo) {
    ShowResult(status);
    return false;
  }
  // Takes the whole record from the server rather than the typed address, so the row shows what
  // was stored.
  m_user = answer;
  return true;
}

void CAccountView::ShowResult(uint32_t status) {
  if (m_hooks.showResult) {
    m_hooks.showResult(status);
    return;
  }
  CTaskDialogConfig message;
  message.mainInstruction = GetResourceInstance().String(ResultMessageId(status));
  message.owner = m_owner;
  ShowTaskDialog(message);
}
