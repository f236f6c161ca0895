#pragma once
// CExcLog: an exception log entry of the server.
#include <cstdint>

#include "serialization/Serializable.h"

class CExcLog : public Serializable<CExcLog> {
 public:
  int32_t LogId = 0;
  int32_t ExcType = 0;
  int32_t UserID = 0;
  int32_t JobID = 0;
  int32_t TermID = 0;
  int32_t FlowID = 0;
  TimestampStruct ExcTime;
  CString ErrorString;
  VEXA_DECLARE_MEMBERS();
};
