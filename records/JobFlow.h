#pragma once
// CJobFlow: one charge for a job (print, copy and scan flows). Money in hundredths.
#include <cstdint>

#include "serialization/Serializable.h"

class CJobFlow : public CSqlDataRecord<CJobFlow> {
 public:
  int32_t FlowID = 0;
  TimestampStruct TranTime;
  int32_t JobID = 0;
  int32_t CardAmt = 0;
  int32_t Subseq1 = 0;
  int32_t Subseq2 = 0;
  int32_t Subseq3 = 0;
  CString Docname;
  TimestampStruct SubmitTime;
  int32_t TotalPages = 0;
  int32_t Copies = 0;
  int32_t Color = 0;
  CString Formname;
  int32_t Jobflags = 0;
  int32_t TermID = 0;
  int32_t Balance = 0;
  int32_t Duplex = 0;
  CString Termname;
  VEXA_DECLARE_MEMBERS();
};
