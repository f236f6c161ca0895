/*
 * Binds the fields of a usage-statistics row to serialization tags 9 to 16.
 */
#include "records/JobsStatis.h"

VEXA_BEGIN_MEMBERS(CJobsStatis)
  VEXA_MEMBER(9, Doctype)
  VEXA_MEMBER(10, TotalJobs)
  VEXA_MEMBER(11, Balance)
  VEXA_MEMBER(12, CardAmt)
  VEXA_MEMBER(13, Subseq1)
  VEXA_MEMBER(14, Subseq2)
  VEXA_MEMBER(15, Subseq3)
  VEXA_MEMBER(16, TotalPages)
VEXA_END_MEMBERS()
