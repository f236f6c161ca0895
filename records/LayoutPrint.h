#pragma once
// CLayoutPrint: the print layout of a list, the element "Layout" of a
// layout resource, read through "GridView\\Layout". The grid keeps it with
// the column layout; a resource without it simply has none (Open fails and
// the column layout still reads).
//
// Copies are deep. Thread safety: a plain value.
#include <cstdint>
#include <memory>
#include <vector>

#include "records/LayoutPageText.h"
#include "records/LayoutRowStyle.h"
#include "serialization/Serializable.h"

class CLayoutPrint : public Serializable<CLayoutPrint> {
 public:
  CLayoutPageText PageCaption;
  std::vector<std::unique_ptr<CLayoutPageText>> PageHeaders;
  std::vector<std::unique_ptr<CLayoutPageText>> PageFooters;
  CLayoutRowStyle TableHeader;
  CLayoutRowStyle TableCell;
  int32_t LineWeight = 0;

  CLayoutPrint() = default;
  CLayoutPrint(const CLayoutPrint& other);
  CLayoutPrint& operator=(const CLayoutPrint& other);
  CLayoutPrint(CLayoutPrint&&) noexcept = default;
  CLayoutPrint& operator=(CLayoutPrint&&) noexcept = default;

  VEXA_DECLARE_MEMBERS();
};
