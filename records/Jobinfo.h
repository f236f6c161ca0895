#pragma once
// CJobinfo: a print job stored on the server (job lists, the answer to
// upload and reprint). Doctype: 1 waiting, 2 printed, 3 scanned, 4 copied.
// Jobflags: 2 deleted, 4 downloaded. Money in hundredths.
#include <cstdint>

#include "serialization/Serializable.h"

class CJobinfo : public CSqlDataRecord<CJobinfo> {
 public:
  int32_t JobID = 0;
  int32_t UserID = 0;
  CString Docname;
  TimestampStruct SubmitTime;
  int32_t Doctype = 0;
  int32_t TotalPages = 0;
  int32_t Copies = 0;
  int32_t Color = 0;
  int32_t Duplex = 0;
  int32_t PaperSize = 0;
  CString Formname;
  CString FilePath;
  CString ComputerName;
  CString IP;
  int64_t FileSize = 0;
  int32_t Jobflags = 0;
  CString Username;
  int32_t CardAmt = 0;
  int32_t Balance = 0;
  int32_t Subseq1 = 0;
  int32_t Subseq2 = 0;
  int32_t Subseq3 = 0;
  CString CardNO;
  CString AccountNO;
  CString UserCode;
  CString Termname;
  VEXA_DECLARE_MEMBERS();
};
