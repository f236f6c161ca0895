#pragma once
// CTerminfo: a print point (terminal or multi-function printer). Tables of
// print points are indexed by TermID.
#include <cstdint>

#include "records/MfpStatus.h"
#include "serialization/Serializable.h"

template <class T>
class CDataTable;

class CTerminfo : public CSqlDataRecord<CTerminfo> {
 public:
  int32_t TermID = 0;
  CString Manufacturer;
  CString Model;
  CString Key;
  int32_t Termflags = 0;
  int32_t TermNO = 0;
  CString Operator;
  int32_t Capabilities = 0;  // 1 print, 2 scan, 4 copy, 8 color
  CString Name;
  CString Location;
  TimeStruct Startup;
  TimeStruct Shutdown;
  CMfpStatus MFP;
  CString MAC;
  VEXA_DECLARE_MEMBERS();
  static void DefineIndexes(CDataTable<CTerminfo>& table);
};
