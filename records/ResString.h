#pragma once
// CResString: a server-supplied interface text, also cached in the
// configuration file. Tables of them are indexed by Name; LangID is an
// XML attribute in hexadecimal.
#include <cstdint>

#include "serialization/Serializable.h"

template <class T>
class CDataTable;

class CResString : public CSqlDataRecord<CResString> {
 public:
  int32_t ID = 0;
  CString Name;
  CString Value;
  int32_t LangID = 0;
  VEXA_DECLARE_MEMBERS();
  static void DefineIndexes(CDataTable<CResString>& table);
};
