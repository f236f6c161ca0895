#pragma once
// CJobsStatis: one row of usage statistics, per document type. Money in hundredths.
#include <cstdint>

#include "serialization/Serializable.h"

class CJobsStatis : public CSqlDataRecord<CJobsStatis> {
 public:
  int32_t Doctype = 0;
  int32_t TotalJobs = 0;
  int32_t Balance = 0;
  int32_t CardAmt = 0;
  int32_t Subseq1 = 0;
  int32_t Subseq2 = 0;
  int32_t Subseq3 = 0;
  int32_t TotalPages = 0;
  VEXA_DECLARE_MEMBERS();
};
