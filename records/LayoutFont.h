#pragma once
// CLayoutFont: a logical font as the grids keep it (the layout resources'
// print fonts and each view state's font in the configuration file). Every
// stored member is an XML attribute:
//   <Font FaceName="宋体" Height="-420" Width="0" Weight="400" Italic="0"
//         Underline="0" Quality="0" CharSet="134" />
// The remaining logical-font fields are not stored; a font read back has
// zero in them. An empty FaceName with Height 0 stands for the interface's
// default font, which the interface resolves.
//
// Thread safety: a plain value.
#include <cstdint>
#include <string_view>

#include "serialization/Serializable.h"

class CLayoutFont : public Serializable<CLayoutFont> {
 public:
  static constexpr size_t kFaceNameSize = 32;

  char16_t FaceName[kFaceNameSize] = {};
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Weight = 0;
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t Quality = 0;
  uint8_t CharSet = 0;
  // Not stored.
  int32_t Escapement = 0;
  int32_t Orientation = 0;
  uint8_t StrikeOut = 0;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t PitchAndFamily = 0;

  // Cuts the name to 31 characters so that the array keeps its NUL.
  void SetFaceName(std::u16string_view name);
  std::u16string_view GetFaceName() const;
  bool operator==(const CLayoutFont& other) const;

  VEXA_DECLARE_MEMBERS();
};
