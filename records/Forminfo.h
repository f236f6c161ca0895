#pragma once
// CForminfo: a paper form known to the server (form lists).
#include <cstdint>

#include "serialization/Serializable.h"

class CForminfo : public CSqlDataRecord<CForminfo> {
 public:
  int32_t ID = 0;
  int32_t PaperSize = 256;
  CString Formname;
  VEXA_DECLARE_MEMBERS();
};
