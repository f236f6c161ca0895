#pragma once
// CLayoutPageText: one line of text of a print layout (caption, page
// header or footer). Text may hold the date codes "%Y", "%m", "%d" and the
// page codes "%p" (page) and "%P" (pages).
//
// Thread safety: a plain value.
#include <cstdint>

#include "records/LayoutFont.h"
#include "serialization/Serializable.h"

class CLayoutPageText : public Serializable<CLayoutPageText> {
 public:
  int32_t Height = 0;
  CLayoutFont Font;
  CString Text;
  int32_t Alignment = 0;

  VEXA_DECLARE_MEMBERS();
};
