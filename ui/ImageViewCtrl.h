#pragma once
// CImageViewCtrl: shows one page image, scaled uniformly to fit inside a
// 5-pixel margin, centred, drawn with smooth scaling, on the button-face
// colour. Setting a new image releases the previous one and repaints.
//
//   view.SetImage(image);        // a null image clears the view
//
// Thread safety: interface thread only.
#include <QImage>
#include <QWidget>

class CImageViewCtrl final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 5;

  explicit CImageViewCtrl(QWidget* parent = nullptr);

  void SetImage(QImage image);
  const QImage& Image() const { return m_image; }
  // Where the image is drawn in a client area of that size (empty without
  // an image).
  QRect ImageRect(const QSize& client) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
  QImage m_scaled;
};
