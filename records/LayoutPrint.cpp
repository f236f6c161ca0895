/*
 * Holds the member table of a print layout and its deep copy. The two text lists need CopyTexts
 * because vectors of unique_ptr cannot be copied; the other members copy by value.
 */
#include "records/LayoutPrint.h"

namespace {

std::vector<std::unique_ptr<CLayoutPageText>> CopyTexts(
    const std::vector<std::unique_ptr<CLayoutPageText>>& from) {
  std::vector<std::unique_ptr<CLayoutPageText>> copy;
  copy.reserve(from.size());
  // Null entries are kept as null, so the copy has the same length and order.
  for (const auto& text : from) copy.push_back(text ? std::make_unique<CLayoutPageText>(*text) : nullptr);
  return copy;
}

}  // namespace

VEXA_BEGIN_MEMBERS(CLayoutPrint)
  VEXA_MEMBER(9, PageCaption)
  VEXA_ARRAY_MEMBER(10, PageHeaders, "PageHeader")
  VEXA_ARRAY_MEMBER(11, PageFooters, "PageFooter")
  VEXA_MEMBER(12, TableHeader)
  VEXA_MEMBER(13, TableCell)
  VEXA_MEMBER(14, LineWeight)
VEXA_END_MEMBERS()

CLayoutPrint::CLayoutPrint(const CLayoutPrint& other)
    : PageCaption(other.PageCaption),
      PageHeaders(CopyTexts(other.PageHeaders)),
      PageFooters(CopyTexts(other.PageFooters)),
      TableHeader(other.TableHeader),
      TableCell(other.TableCell),
      LineWeight(other.LineWeight) {}

CLayoutPrint& CLayoutPrint::operator=(const CLayoutPrint& other) {
  // The temporary takes the whole copy first; the move then cannot throw, so a failure leaves this
  // layout unchanged.
  if (this != &other) *this = CLayoutPrint(other);
  return *this;
}
