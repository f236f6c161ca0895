#pragma once
// CLayoutRowStyle: the font and height of a printed table row (the header
// row or the data rows of a print layout).
//
// Thread safety: a plain value.
#include <cstdint>

#include "records/LayoutFont.h"
#include "serialization/Serializable.h"

class CLayoutRowStyle : public Serializable<CLayoutRowStyle> {
 public:
  CLayoutFont Font;
  int32_t Height = 0;

  VEXA_DECLARE_MEMBERS();
};
