#pragma once
// CInfoTipCtrl: a balloon tip pointing at the centre of a control, used for
// the validation errors of dialogs. Its string is "title\ntext"; showing it
// moves the focus to the control, and it hides itself after 5000 ms or when
// shown again elsewhere.
//
//   m_tip.Show(edit, res.String(130), CInfoTipCtrl::kError);   // "错误\n请输入用户标识"
//
// Thread safety: interface thread only.
#include <QPoint>
#include <QTimer>
#include <QWidget>

class CInfoTipCtrl final : public QWidget {
  Q_OBJECT
 public:
  enum Icon { kNone, kInfo, kWarning, kError };
  static constexpr int kHideAfterMs = 5000;

  explicit CInfoTipCtrl(QWidget* parent = nullptr);

  void Show(QWidget* control, const QString& titleAndText, Icon icon);
  void Hide();

  QString Title() const { return m_title; }
  QString Text() const { return m_text; }
  // Where the tip points, in global coordinates.
  QPoint Anchor() const { return m_anchor; }
  QWidget* Control() const { return m_control; }
  const QTimer& HideTimer() const { return m_hide; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString m_title;
  QString m_text;
  Icon m_icon = kNone;
  QPoint m_anchor;
  QWidget* m_control = nullptr;
  QTimer m_hide;
};
