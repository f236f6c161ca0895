// Painting of CGridViewImpl: the grouped header and the visible rows, each
// row drawn into a bitmap one row high and copied to the viewport.
#include <algorithm>

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>

#include "grid/GridViewImpl.h"

namespace {

// The length is passed along, so the conversion does not depend on a terminator and an embedded
// null character does not cut the text.
QString ToQString(const CString& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// "true" in any letter case, or a number other than 0.
bool IsChecked(const QString& text) {
  // A text that is neither "true" nor a whole number fails the conversion and counts as unchecked:
  // "", "yes" and "1.5" are off, "-1" and " 2 " are on.
  if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  bool number = false;
  const qlonglong value = text.trimmed().toLongLong(&number);
  return number && value != 0;
}

}  // namespace

// Works from the event's rectangle: rows outside it are not drawn, so no values are requested for
// them. The order matters, because the resize line inverts pixels that the header and rows must
// already have painted.
void CGridViewImpl::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int width = viewport()->width();
  const int headerHeight = GetHeaderHeight();
  if (m_columns.IsEmpty()) {
    painter.fillRect(area, m_windowColor);
    return;
  }
  if (area.top() < headerHeight) PaintHeader(painter, area);
  const qreal ratio = viewport()->devicePixelRatioF();
  // The bitmap is sized in device pixels but drawn in logical ones. At ratio 1.5, a width of 800
  // and a row height of 20 give a 1200 x 30 image that still covers 800 x 20. It is kept between
  // paints until that size changes.
  const QSize imageSize(static_cast<int>(width * ratio), static_cast<int>(m_rowHeight * ratio));
  if (m_rowImage.size() != imageSize) {
    m_rowImage = QImage(imageSize, QImage::Format_ARGB32_Premultiplied);
    m_rowImage.setDevicePixelRatio(ratio);
  }
  const int first = std::max(0, (area.top() - headerHeight) / m_rowHeight);
  const int last = (area.bottom() - headerHeight) / m_rowHeight;
  for (int k = first; k <= last; ++k) {
    const int y = headerHeight + k * m_rowHeight;
    // Division rounds towards zero, so an area that ends inside the header can still yield row 0.
    // With a header of 40, rows of 20 and a bottom of 30, last is -10 / 20 = 0; y is 40, past the
    // bottom, and the loop stops here.
    if (y > area.bottom()) break;
    {
      // The inner block ends this painter before the bitmap is copied to the viewport and before
      // the next row opens a new painter on the same image.
      QPainter rowPainter(&m_rowImage);
      rowPainter.setFont(m_font);
      // The index may lie past the last row; PaintRow then just clears the strip, which is how the
      // space below the data gets its background.
      PaintRow(rowPainter, m_topRow + k, width);
    }
    painter.drawImage(QPoint(0, y), m_rowImage);
  }
  if (m_resizing) {
    // This mode inverts what is already there, so the line shows on any background and the black
    // brush has no influence on the result.
    painter.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter.fillRect(QRect(m_resizeLineX, 0, 1, viewport()->height()), Qt::black);
  }
}

void CGridViewImpl::PaintHeader(QPainter& painter, const QRect& area) {
  const int headerHeight = GetHeaderHeight();
  painter.fillRect(QRect(0, 0, viewport()->width(), headerHeight).intersected(area), m_windowColor);
  painter.setFont(m_font);
  PaintHeaderCell(painter, QRect(0, 0, m_rowNumberWidth, headerHeight), QString(), false);
  for (const CGridColumn& node : m_columns.Roots()) {
    // A root is skipped when its whole range is scrolled off. One covering leaves 0 to 2 is still
    // painted while leaf 1 is the first column.
    if (node.LastLeaf() < m_firstColumn) continue;
    const QRect rect = NodeRect(node, m_columns.HeaderRows());
    if (rect.left() >= viewport()->width()) break;
    PaintHeaderNode(painter, node, m_columns.HeaderRows(), area);
  }
}

// Paints the node, then its children, all with the same rows value. A node with an empty
// rectangle, or one starting right of the viewport, ends the descent for its whole subtree.
void CGridViewImpl::PaintHeaderNode(QPainter& painter, const CGridColumn& node, int rows, const QRect& area) {
  const QRect rect = NodeRect(node, rows);
  if (rect.isEmpty() || rect.left() >= viewport()->width()) return;
  // The hot header is recognised by address, so nodes must be passed by reference down from
  // m_columns; a copy would not match.
  if (rect.intersects(area)) PaintHeaderCell(painter, rect, ToQString(node.HeaderText), &node == m_hotHeader);
  for (const CGridColumn& child : node.Children) PaintHeaderNode(painter, child, rows, area);
}

void CGridViewImpl::PaintHeaderCell(QPainter& painter, const QRect& rect, const QString& text, bool hot) {
  QStyleOptionHeader option;
  option.initFrom(this);
  option.rect = rect;
  option.orientation = Qt::Horizontal;
  option.position = QStyleOptionHeader::Middle;
  // The assignment drops the flags initFrom took from the whole grid, such as focus and hover, so
  // the enabled flag has to be added again.
  option.state = QStyle::State_Raised | QStyle::State_Horizontal;
  if (isEnabled()) option.state |= QStyle::State_Enabled;
  if (hot) option.state |= QStyle::State_MouseOver;
  // The option carries no text: the style draws the bare section, and the caption is drawn below
  // with the grid's font, shortened to 6 pixels of padding on each side.
  style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, this);
  if (text.isEmpty()) return;
  const QFontMetrics metrics(m_font);
  const QRect inner = rect.adjusted(2 * kDialogFrame, 0, -2 * kDialogFrame, 0);
  painter.setPen(isEnabled() ? m_textColor : m_greyText);
  painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, metrics.elidedText(text, Qt::ElideRight, inner.width()));
}

// Draws in the bitmap's own coordinates, with the row's top at 0. The fill comes first because the
// bitmap still holds the row painted before.
void CGridViewImpl::PaintRow(QPainter& painter, int row, int width) {
  painter.fillRect(QRect(0, 0, width, m_rowHeight), m_windowColor);
  if (row >= m_rowCount) return;
  QStyleOptionButton number;
  number.initFrom(this);
  number.rect = QRect(0, 0, m_rowNumberWidth, m_rowHeight);
  // initFrom describes the whole grid; without clearing these flags every row number would look
  // focused or hovered whenever the grid is.
  number.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
  number.state |= (m_tracking && m_trackCode == kHitRowNumber && m_pressedRow == row) ? QStyle::State_Sunken
                                                                                        : QStyle::State_Raised;
  style()->drawControl(QStyle::CE_PushButtonBevel, &number, &painter, this);
  painter.setPen(isEnabled() ? m_textColor : m_greyText);
  // Rows count from 0 and are shown from 1.
  painter.drawText(number.rect, Qt::AlignCenter | Qt::TextSingleLine, QString::number(static_cast<qint64>(row) + 1));
  int x = m_rowNumberWidth;
  for (int leaf = m_firstColumn; leaf < m_columns.LeafCount() && x < width; ++leaf) {
    const int columnWidth = m_columns.LeafWidth(leaf);
    // A leaf without width takes no space, and its value is not requested.
    if (columnWidth <= 0) continue;
    PaintCell(painter, m_columns.Leaf(leaf), leaf, row, QRect(x, 0, columnWidth, m_rowHeight));
    x += columnWidth;
  }
}

// Presets state and colours, lets the owner change them through RequestCellValue, then paints from
// the answer. Everything after the request must therefore read args, not the presets.
void CGridViewImpl::PaintCell(QPainter& painter, const CGridColumn& column, int leaf, int row, const QRect& rect) {
  const bool enabled = isEnabled();
  const bool selected = IsSelected(leaf, row);
  const bool current = m_current == Cell{leaf, row};
  GridViewCellValueEventArgs args;
  args.Row = row;
  args.Column = leaf;
  if (selected) args.State |= GridViewCellValueEventArgs::kSelected;
  if (current && m_tracking && m_trackCode == kHitCell && m_pressedOver) args.State |= GridViewCellValueEventArgs::kPressed;
  if (current) args.State |= GridViewCellValueEventArgs::kCurrent;
  if (!enabled) args.State |= GridViewCellValueEventArgs::kDisabled;
  // A selected cell turns to the button colour while the grid lacks focus, so the selection stays
  // visible but subdued.
  args.BackColor = selected ? (hasFocus() ? m_selectionColor : m_buttonFace) : m_windowColor;
  args.TextColor = enabled ? m_textColor : m_greyText;
  RequestCellValue(args);
  const bool noContent = (args.State & GridViewCellValueEventArgs::kNoContent) != 0;
  // A disabled or contentless cell gets the window colour even if it is selected or the handler
  // chose a background.
  const bool blank = noContent || (args.State & GridViewCellValueEventArgs::kDisabled) != 0;
  painter.fillRect(rect, blank ? m_windowColor : args.BackColor);
  if (current && enabled) {
    painter.setPen(QPen(m_textColor, 1, Qt::DotLine));
    // drawRect with a one-pixel pen covers one pixel more than the given size, so a 50 x 20 cell
    // passes 49 x 19 to keep the frame inside. The current cell has this frame instead of the grid
    // lines.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
  } else {
    painter.setPen(m_lightColor);
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
  }
  if (noContent) return;
  const bool pressed = (args.State & GridViewCellValueEventArgs::kPressed) != 0;
  // This range check guards the indexing of m_images and m_icons below; both lists must stay
  // parallel.
  const bool hasImage = !m_images.empty() && args.Image != GridViewCellValueEventArgs::kNoImage && args.Image >= 0 &&
                        static_cast<size_t>(args.Image) < m_images.size();
  switch (column.ColumnType) {
    case CGridColumn::kCheckBox: {
      QStyleOptionButton box;
      box.initFrom(this);
      box.rect = QRect(rect.left() + (rect.width() - 16) / 2, rect.top() + (rect.height() - 16) / 2, 16, 16);
      box.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
      box.state |= IsChecked(ToQString(args.Text)) ? QStyle::State_On : QStyle::State_Off;
      // A held press is shown with the hover look rather than a sunken one.
      if (pressed) box.state |= QStyle::State_MouseOver;
      style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
      break;
    }
    case CGridColumn::kButton: {
      QStyleOptionButton button;
      button.initFrom(this);
      // One pixel stays free at the right and bottom for the grid lines.
      button.rect = rect.adjusted(0, 0, -1, -1);
      button.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
      button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
      button.text = ToQString(args.Text);
      if (hasImage) {
        button.icon = m_icons[static_cast<size_t>(args.Image)];
        button.iconSize = m_images[static_cast<size_t>(args.Image)].deviceIndependentSize().toSize();
      }
      style()->drawControl(QStyle::CE_PushButton, &button, &painter, this);
      break;
    }
    default: {
      const QRect inner = rect.adjusted(2 * kDialogFrame, kDialogFrame, -2 * kDialogFrame, -kDialogFrame);
      const QFontMetrics metrics(m_font);
      int imageWidth = 0;
      const QPixmap* image = hasImage ? &m_images[static_cast<size_t>(args.Image)] : nullptr;
      if (image) imageWidth = static_cast<int>(image->deviceIndependentSize().width()) + kDialogFrame;
      QString text = ToQString(args.Text);
      // Room left for text: a 100-pixel cell has 88 inside its padding, and a 16-pixel image takes
      // 19 with its gap, leaving 69 at indent 0.
      const int room = std::max(0, inner.width() - imageWidth - args.Indent);
      int textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
      if (textWidth > room) {
        text = metrics.elidedText(text, Qt::ElideRight, room);
        // Measured again because the block's position depends on the width of the shortened text.
        textWidth = metrics.horizontalAdvance(text);
      }
      const int block = imageWidth + textWidth;
      int x = inner.left() + args.Indent;
      if (column.HeaderStyle & CGridColumn::kCentre) {
        x = inner.left() + (inner.width() - block) / 2;
      } else if (column.HeaderStyle & CGridColumn::kRight) {
        // QRect's right() is the last pixel inside, hence the 1 added before subtracting the
        // block.
        x = inner.right() + 1 - block;
      }
      painter.save();
      // The clip must not reach the following cells, which share this painter; save and restore
      // confine it.
      painter.setClipRect(inner);
      if (image) {
        const int height = static_cast<int>(image->deviceIndependentSize().height());
        painter.drawPixmap(x, inner.top() + (inner.height() - height) / 2, *image);
      }
      if (!text.isEmpty()) {
        painter.setPen(args.TextColor);
        // drawText at a point expects the baseline, not the top. With 20 pixels of height, a font
        // height of 16 and an ascent of 12, it lies 2 + 12 = 14 below the top.
        const int baseline = inner.top() + (inner.height() - metrics.height()) / 2 + metrics.ascent();
        painter.drawText(QPoint(x + imageWidth, baseline), text);
      }
      painter.restore();
      break;
    }
  }
}
