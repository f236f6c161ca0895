#pragma once
// CBannerCtrl: the heading strip at the top of a dialog. Its text is
// "heading\ndescription": the heading in a bold version of the dialog font
// over the word-wrapped description, on the window colour, with an etched
// line at the bottom. Dialogs name it as a custom widget of class
// "CBannerCtrl" (it extends QLabel, so the .ui sets its text).
//
// Thread safety: interface thread only.
#include <QLabel>

class CBannerCtrl final : public QLabel {
  Q_OBJECT
 public:
  explicit CBannerCtrl(QWidget* parent = nullptr);

  QString Heading() const;
  QString Description() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont HeadingFont() const;
  int DescriptionHeight(int width) const;
};
