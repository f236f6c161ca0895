#pragma once
// CPrice: one price entry of a print point. Jobtype 0 print, 1 copy,
// 2 scan. Money in hundredths. Tables of prices are indexed by PaperSize.
#include <cstdint>

#include "serialization/Serializable.h"

template <class T>
class CDataTable;

class CPrice : public CSqlDataRecord<CPrice> {
 public:
  int32_t ID = 0;
  int32_t PaperSize = 256;
  CString Formname;
  int32_t FaretypeID = 0;
  int32_t FormID = 0;
  int32_t Mono = 0;
  int32_t Color = 0;
  int32_t TermID = 0;
  int32_t Paper = 0;
  int32_t Jobtype = 0;
  CString Faretype;
  CString Model;
  CString Manufacturer;
  CString Termname;
  CString Location;
  VEXA_DECLARE_MEMBERS();
  static void DefineIndexes(CDataTable<CPrice>& table);
};
