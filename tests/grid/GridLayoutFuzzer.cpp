// Arbitrary bytes as a grid layout document of a language pack, read as
// the grid reads it: the column header ("GridView\\Header") into the column
// tree, the print layout ("GridView\\Layout"), and the columns bound to the
// members of a record type, each cell formatted with the layout's own cell
// format. The tree keeps its bounds (rows, leaves, widths) whatever the
// document says, and a copy's leaves are its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "grid/ColumnBindings.h"
#include "grid/GridColumns.h"
#include "records/FixedPage.h"
#include "records/JobFlow.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/LayoutHeader.h"
#include "records/LayoutPrint.h"
#include "records/Price.h"
#include "records/Terminfo.h"
#include "records/TranFlow.h"
#include "serialization/XmlIstream.h"

namespace {

void RequireBounds(const CGridColumns& columns) {
  if (columns.HeaderRows() > CGridColumns::kMaxHeaderRows) std::abort();
  if (static_cast<size_t>(columns.LeafCount()) > CGridColumns::kMaxLeaves) std::abort();
  int64_t sum = 0;
  for (int i = 0; i < columns.LeafCount(); ++i) {
    const int width = columns.LeafWidth(i);
    if (width < 0 || width > CGridColumns::kMaxColumnWidth) std::abort();
    if (columns.Leaf(i).IsGroup()) std::abort();
    sum += width;
  }
  if (columns.WidthFrom(0) != sum) std::abort();
}

template <class T>
void FormatCells(const CGridColumns& columns) {
  CColumnBindings bindings;
  bindings.Bind<T>(columns, [](std::string_view) -> IFormatProvider* { return nullptr; });
  if (bindings.GetCount() != static_cast<size_t>(columns.LeafCount())) std::abort();
  const T record{};
  CString text;
  for (int i = 0; i < columns.LeafCount(); ++i) bindings.Format(i, &record, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CLayoutHeader header;
  CIstreamOnXml headerIn;
  CGridColumns columns;
  if (headerIn.OpenBytes(text, u"GridView\\Header") && ReadMembers(header, headerIn) && columns.Build(header)) {
    RequireBounds(columns);
    const CGridColumns copy(columns);
    RequireBounds(copy);
    if (copy.LeafCount() > 0) {
      // A width the user drags to, beyond both ends.
      CGridColumns resized(copy);
      resized.SetLeafWidth(0, -5);
      resized.SetLeafWidth(resized.LeafCount() - 1, INT32_MAX);
      RequireBounds(resized);
    }
    // Which record the layout is bound to does not depend on the document.
    switch (size % 7) {
      case 0: FormatCells<CJobinfo>(columns); break;
      case 1: FormatCells<CTerminfo>(columns); break;
      case 2: FormatCells<CPrice>(columns); break;
      case 3: FormatCells<CJobFlow>(columns); break;
      case 4: FormatCells<CJobsStatis>(columns); break;
      case 5: FormatCells<CTranFlow>(columns); break;
      default: FormatCells<CFixedPage>(columns); break;
    }
  } else if (!columns.IsEmpty()) {
    std::abort();
  }
  CIstreamOnXml layoutIn;
  CLayoutPrint print;
  if (layoutIn.OpenBytes(text, u"GridView\\Layout")) ReadMembers(print, layoutIn);
  return 0;
}
