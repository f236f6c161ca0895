#pragma once
// CTranFlow: one account transaction. TranType: 0 consumption, 1 debit of
// arrears, 2 transfer, 3 deposit, 4 refund, 5 reset to zero. Money in hundredths.
#include <cstdint>

#include "serialization/Serializable.h"

class CTranFlow : public CSqlDataRecord<CTranFlow> {
 public:
  int32_t FlowID = 0;
  int32_t TermID = 0;
  int32_t UserID = 0;
  int32_t JobID = 0;
  int32_t CardAmt = 0;
  int32_t Balance = 0;
  int32_t Subseq1 = 0;
  int32_t Subseq2 = 0;
  int32_t Subseq3 = 0;
  TimestampStruct TranTime = TimestampStruct::Now();
  int32_t TranType = 0;
  int32_t AdminID = 0;
  CString Memo;
  CString Username;
  CString CardNO;
  CString UserCode;
  CString Operator;
  VEXA_DECLARE_MEMBERS();
};
