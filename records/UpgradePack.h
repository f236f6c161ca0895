#pragma once
// CUpgradePack: a software update package offered by the server.
#include <cstdint>

#include "serialization/Serializable.h"

class CUpgradePack : public CSqlDataRecord<CUpgradePack> {
 public:
  int32_t ID = 0;  // used to download it
  int32_t Type = 0;
  CString FilePath;
  CString Memo;
  TimestampStruct SubmitTime = TimestampStruct::Now();
  CString Version;
  VEXA_DECLARE_MEMBERS();
};
