/*
 * Binds the device's error level and status text to tags.
 */
#include "records/MfpStatus.h"

VEXA_BEGIN_MEMBERS(CMfpStatus)
  VEXA_MEMBER(9, ErrorLevel)
  VEXA_MEMBER(10, String)
VEXA_END_MEMBERS()
