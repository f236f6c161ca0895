#pragma once
// CMfpStatus: the device status of a print point, nested in CTerminfo.
#include <cstdint>

#include "serialization/Serializable.h"

class CMfpStatus : public Serializable<CMfpStatus> {
 public:
  int32_t ErrorLevel = 0;
  CString String;
  VEXA_DECLARE_MEMBERS();
};
