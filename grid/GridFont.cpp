/*
 * Turns a QFont into a CLayoutFont record and a record back into a QFont, with heights counted in
 * pixels. RecordToFont checks the height and weight before building anything and assigns its
 * output only on success, so a refused record leaves the caller's font as it was.
 */
#include "grid/GridFont.h"

#include <cstdlib>

#include <QApplication>
#include <QFontInfo>
#include <QString>

CLayoutFont FontToRecord(const QFont& font) {
  CLayoutFont record;
  const QString family = font.family();
  record.SetFaceName(std::u16string_view(reinterpret_cast<const char16_t*>(family.utf16()),
                                         static_cast<size_t>(family.size())));
  // Logical fonts give the character height as a negative pixel count.
  record.Height = -QFontInfo(font).pixelSize();
  record.Weight = font.weight();
  record.Italic = font.italic() ? 1 : 0;
  record.Underline = font.underline() ? 1 : 0;
  record.StrikeOut = font.strikeOut() ? 1 : 0;
  record.CharSet = kDefaultCharSet;
  return record;
}

bool RecordToFont(const CLayoutFont& record, QFont& font) {
  const std::u16string_view face = record.GetFaceName();
  // The comparison is made in 64 bits because the absolute value of the most negative int would
  // overflow. Height -16 gives 16; an oversize height becomes 257, which the next check refuses.
  const int pixels = std::abs(static_cast<long long>(record.Height)) > kMaxFontPixels
                         ? kMaxFontPixels + 1
                         : std::abs(record.Height);
  if (pixels > kMaxFontPixels || record.Weight < 0 || record.Weight > 1000) return false;
  QFont made = QApplication::font();
  if (face.empty() && record.Height == 0) {
    font = made;
    return true;
  }
  if (!face.empty()) {
    made.setFamilies({QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size()))});
  }
  if (pixels > 0) made.setPixelSize(pixels);
  if (record.Weight > 0) made.setWeight(static_cast<QFont::Weight>(record.Weight));
  made.setItalic(record.Italic != 0);
  made.setUnderline(record.Underline != 0);
  font = made;
  return true;
}
