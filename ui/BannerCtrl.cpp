/*
 * Draws a banner from the label's own text: the first line as a bold heading, the rest as a
 * wrapped, indented description, with an etched line below. Size and painting are worked out
 * separately from the same margins, so a change to one must be made in the other.
 */
#include "ui/BannerCtrl.h"

#include <QPainter>
#include <QStyleOption>

namespace {
constexpr int kMarginX = 16;
constexpr int kMarginY = 10;
constexpr int kIndent = 12;  // the description sits right of the heading's start
constexpr int kGap = 4;
constexpr int kLine = 2;
}  // namespace

// The fixed vertical policy makes the height from sizeHint binding in a layout, while the width
// may grow.
CBannerCtrl::CBannerCtrl(QWidget* parent) : QLabel(parent) {
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString CBannerCtrl::Heading() const { return text().section(QLatin1Char('\n'), 0, 0); }

// Keeps later line breaks: "A\nB\nC" gives "B\nC", and a text of one line gives an empty
// description.
QString CBannerCtrl::Description() const { return text().section(QLatin1Char('\n'), 1); }

QFont CBannerCtrl::HeadingFont() const {
  QFont bold = font();
  bold.setBold(true);
  return bold;
}

int CBannerCtrl::DescriptionHeight(int width) const {
  // The box is as wide as the one painted, so lines wrap alike: 300 leaves 300 - 32 - 12 = 256.
  // Its great height keeps long texts from being limited, and at least 1 keeps the width positive
  // in a tiny window.
  const QRect box(0, 0, qMax(1, width - 2 * kMarginX - kIndent), 10000);
  return fontMetrics().boundingRect(box, Qt::TextWordWrap, Description()).height();
}

QSize CBannerCtrl::sizeHint() const {
  // Uses the parent's width, since the wrapped height depends on it, but never less than 300.
  const int width = qMax(300, parentWidget() ? parentWidget()->width() : 300);
  const int height = kMarginY + QFontMetrics(HeadingFont()).height() + kGap + DescriptionHeight(width) + kMarginY + kLine;
  return QSize(width, height);
}

void CBannerCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painted first and by hand because automatic background filling is off.
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const QFontMetrics headingMetrics(HeadingFont());
  painter.setPen(palette().color(QPalette::Text));
  painter.setFont(HeadingFont());
  painter.drawText(QRect(kMarginX, kMarginY, width() - 2 * kMarginX, headingMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, Heading());
  painter.setFont(font());
  const int top = kMarginY + headingMetrics.height() + kGap;
  painter.drawText(QRect(kMarginX + kIndent, top, width() - 2 * kMarginX - kIndent, height() - top - kLine),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Description());
  // Etched: a dark line over a light one.
  painter.setPen(palette().color(QPalette::Mid));
  // The two lines fill the bottom kLine rows, which the description's box leaves free.
  painter.drawLine(0, height() - 2, width(), height() - 2);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}
