#pragma once
// CExtraValue: a named value attached to a user.
#include <cstdint>

#include "serialization/Serializable.h"

class CExtraValue : public CSqlDataRecord<CExtraValue> {
 public:
  int32_t UserID = 0;
  int32_t KeyPairID = 0;
  CString Key;
  CString Name;
  CString Value;
  VEXA_DECLARE_MEMBERS();
};
