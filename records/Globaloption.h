#pragma once
// CGlobaloption: the server's global options; their meaning is the
// server's, the client stores and shows them.
#include <cstdint>

#include "serialization/Serializable.h"

class CGlobaloption : public CSqlDataRecord<CGlobaloption> {
 public:
  int32_t UnifySubseq = 0;
  int32_t RealtimeChargeback = 0;
  int32_t LocalDB = 0;
  int32_t LocalAuthen = 0;
  int32_t LeastBalance = 0;
  int32_t LocalBalance = 1;
  int32_t DirectChargeback = 0;
  CString EditPassword;
  int32_t UnprintHoldingTime = 0;
  int32_t PrintedHoldingTime = 0;
  int32_t ScannedHoldingTime = 0;
  VEXA_DECLARE_MEMBERS();
};
