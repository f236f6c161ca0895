/*
 * Shows a balloon whose pointer touches the centre of a control. Show splits the text, measures
 * it, sizes and places the window, then starts the timer; a click or the time-out ends in Hide.
 * The layout sums in Show and the drawing offsets in paintEvent use the same constants and must
 * change together.
 */
#include "ui/InfoTipCtrl.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {
constexpr int kPad = 10;
constexpr int kStem = 12;      // height of the pointer
constexpr int kStemX = 24;     // pointer's distance from the left edge
constexpr int kIconSize = 16;
constexpr int kMaxTextWidth = 320;
}  // namespace

CInfoTipCtrl::CInfoTipCtrl(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  // The corners around the balloon shape stay unpainted, so the window needs a translucent
  // background.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  m_hide.setSingleShot(true);
  m_hide.setInterval(kHideAfterMs);
  connect(&m_hide, &QTimer::timeout, this, &CInfoTipCtrl::Hide);
}

void CInfoTipCtrl::Show(QWidget* control, const QString& titleAndText, Icon icon) {
  if (!control) return;
  m_control = control;
  // The first line is the title; all later lines, with their breaks, form the text.
  m_title = titleAndText.section(QLatin1Char('\n'), 0, 0);
  m_text = titleAndText.section(QLatin1Char('\n'), 1);
  m_icon = icon;
  m_anchor = control->mapToGlobal(control->rect().center());

  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics titleMetrics(bold);
  const QRect textBox = fontMetrics().boundingRect(QRect(0, 0, kMaxTextWidth, 1000), Qt::TextWordWrap, m_text);
  // Three pads lie left of the icon, between icon and text, and at the right. A title of 100 and a
  // text of 200 pixels give 30 + 16 + 200 = 246. The icon's space is counted for kNone too.
  const int width = kPad * 3 + kIconSize + qMax(titleMetrics.horizontalAdvance(m_title), textBox.width());
  const int height = kStem + kPad * 2 + titleMetrics.height() + 4 + textBox.height();
  // The lower bound of 60 pixels keeps room for the pointer when the texts are short.
  resize(qMax(width, kStemX * 2 + kStem), height);
  // The pointer's tip is the control's centre.
  move(m_anchor - QPoint(kStemX, 0));
  control->setFocus(Qt::OtherFocusReason);
  show();
  raise();
  update();
  // Starting a running timer restarts it, so a repeated Show gets the full display time.
  m_hide.start();
}

void CInfoTipCtrl::Hide() {
  m_hide.stop();
  hide();
}

void CInfoTipCtrl::mousePressEvent(QMouseEvent*) { Hide(); }

void CInfoTipCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel offsets put the one-pixel outline on pixel centres, which keeps it sharp and
  // inside the window.
  const QRectF body(0.5, kStem + 0.5, width() - 1.0, height() - kStem - 1.0);
  QPainterPath path;
  path.addRoundedRect(body, 6, 6);
  QPainterPath stem;
  stem.moveTo(kStemX, 0.5);
  // The stem reaches one pixel below the body's top edge, so that united joins the two into one
  // outline without a line between them.
  stem.lineTo(kStemX + kStem, kStem + 1.0);
  stem.lineTo(kStemX - 2, kStem + 1.0);
  stem.closeSubpath();
  path = path.united(stem);
  painter.setPen(palette().color(QPalette::ToolTipText));
  painter.setBrush(palette().color(QPalette::ToolTipBase));
  painter.drawPath(path);

  QStyle::StandardPixmap kind = QStyle::SP_MessageBoxInformation;
  if (m_icon == kWarning) kind = QStyle::SP_MessageBoxWarning;
  if (m_icon == kError) kind = QStyle::SP_MessageBoxCritical;
  int x = kPad;
  if (m_icon != kNone) {
    painter.drawPixmap(x, kStem + kPad, style()->standardIcon(kind).pixmap(kIconSize, kIconSize));
    // Without an icon, x stays at the pad and the text starts further left.
    x += kIconSize + kPad;
  }
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  const int titleHeight = QFontMetrics(bold).height();
  painter.drawText(QRect(x, kStem + kPad, width() - x - kPad, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_title);
  painter.setFont(font());
  painter.drawText(QRect(x, kStem + kPad + titleHeight + 4, width() - x - kPad, height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
}
