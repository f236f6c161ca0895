#pragma once
// CPoint and CRect: the window-system point and rectangle as the
// configuration file stores them, every coordinate an XML attribute:
//   <ptMinPosition x="0" y="0" />
//   <Margin left="500" top="500" right="500" bottom="500" />
//
// Thread safety: plain values.
#include <cstdint>

#include "serialization/Serializable.h"

class CPoint : public Serializable<CPoint> {
 public:
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CPoint& other) const { return x == other.x && y == other.y; }
  VEXA_DECLARE_MEMBERS();
};

class CRect : public Serializable<CRect> {
 public:
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const CRect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
  VEXA_DECLARE_MEMBERS();
};
