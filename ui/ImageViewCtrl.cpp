/*
 * Draws the page from a cached scaled copy. ImageRect computes the place from the client size, and
 * paintEvent rebuilds the copy when its size no longer matches.
 */
#include "ui/ImageViewCtrl.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

CImageViewCtrl::CImageViewCtrl(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted here; nothing of the parent shows through.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CImageViewCtrl::SetImage(QImage image) {
  m_image = std::move(image);
  // The cache is compared by size only, so it must be emptied here; otherwise a new image of equal
  // size would show the old page.
  m_scaled = QImage();
  update();
}

QRect CImageViewCtrl::ImageRect(const QSize& client) const {
  if (m_image.isNull()) return {};
  const QRect area = QRect(QPoint(0, 0), client).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  if (area.width() <= 0 || area.height() <= 0) return {};
  // The smaller ratio makes both sides fit. A 1000x2000 image in a 210x110 client has an area of
  // 200x100, so the scale is 0.05 and the result 50x100 at (80, 5).
  const double scale = std::min(static_cast<double>(area.width()) / m_image.width(),
                                static_cast<double>(area.height()) / m_image.height());
  // Very long, thin images could round to 0 pixels; one is kept.
  const int w = std::max(1, static_cast<int>(std::lround(m_image.width() * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(m_image.height() * scale)));
  return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
}

void CImageViewCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
  const QRect target = ImageRect(size());
  if (target.isEmpty()) return;
  // A page is large: scale it once per size, not on every paint.
  if (m_scaled.size() != target.size()) {
    m_scaled = m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  painter.drawImage(target.topLeft(), m_scaled);
}
