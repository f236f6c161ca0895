#pragma once
// CJobTicket: the description of one captured print job, assembled from
// the driver's messages, sent inside the upload request and written into
// the job package as "Metadata.xml". The pages are a table, so the pipe
// worker may add pages while the interface reads the ticket.
#include <cstdint>

#include "records/FixedPage.h"
#include "serialization/DataTable.h"
#include "serialization/Serializable.h"

class CJobTicket : public Serializable<CJobTicket> {
 public:
  CString Username;
  CTime SubmitTime = CTime::GetCurrentTime();
  CString DocName;
  int32_t Copies = 0;
  int32_t Duplex = 0;  // 1 simplex, 2 long edge, 3 short edge
  int32_t Color = 0;
  int32_t PaperSize = 0;
  CString FormName;
  int16_t PrintQuality = 0;
  int16_t YResolution = 0;
  CString ComputerName;
  CString IP;
  CDataTable<CFixedPage> FixedPages;
  int32_t TotalPages = 0;
  VEXA_DECLARE_MEMBERS();
};
