#pragma once
// CViewState: what one grid view keeps across runs (column widths and
// visibility, its font, its page set-up), with its parts CColumnState and
// CPrinterSetup. The grid saves and applies it; the settings only store it.
//
// Defaults: no columns, the interface's default font (an empty CLayoutFont),
// empty printer blocks, margins of 500 on every side.
// Thread safety: plain values, used on the interface thread.
#include <cstdint>
#include <vector>

#include "records/LayoutFont.h"
#include "platform/DataBuffer.h"
#include "serialization/Serializable.h"
#include "records/Geometry.h"

class CColumnState : public Serializable<CColumnState> {
 public:
  int32_t Width = 0;
  int8_t Visible = 0;
  bool operator==(const CColumnState& other) const { return Width == other.Width && Visible == other.Visible; }
  VEXA_DECLARE_MEMBERS();
};

// The printer-name and device-mode blocks as the page set-up left them,
// kept opaque (Base64 in the file), and the page margins.
class CPrinterSetup : public Serializable<CPrinterSetup> {
 public:
  CDataBuffer DevNames;
  CDataBuffer DevMode;
  CRect Margin = MakeMargin();
  static CRect MakeMargin() {
    CRect margin;
    margin.left = margin.top = margin.right = margin.bottom = 500;
    return margin;
  }
  VEXA_DECLARE_MEMBERS();
};

class CViewState : public Serializable<CViewState> {
 public:
  std::vector<CColumnState> Columns;
  CLayoutFont Font;
  CPrinterSetup Printer;
  VEXA_DECLARE_MEMBERS();
};
