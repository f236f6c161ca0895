#pragma once
// CAboutDlg (dialog 100): the program's icon and the version texts, the
// product name, version and copyright filled into the format the text
// control holds.
//
//   CAboutDlg(owner).DoModal();
//
// Thread safety: interface thread only.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CAboutDlg {
 public:
  static constexpr uint32_t kDialogId = 100;

  explicit CAboutDlg(QWidget* owner = nullptr);
  ~CAboutDlg();
  CAboutDlg(const CAboutDlg&) = delete;
  CAboutDlg& operator=(const CAboutDlg&) = delete;

  bool Create();
  int DoModal();
  QDialog* Dialog() const { return m_dialog.get(); }
  QString Text() const;

  // Each "%s" of format replaced by the next argument, in order; "%%" is
  // one "%". Never a printf: the format comes from a language pack.
  static QString FillFormat(const QString& format, const QStringList& args);

 private:
  QPointer<QWidget> m_owner;
  std::unique_ptr<QDialog> m_dialog;
};
