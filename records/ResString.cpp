/*
 * Binds an interface text to tags 9 to 12 and defines the Name index for its tables.
 */
#include "records/ResString.h"

#include "serialization/DataTable.h"

VEXA_BEGIN_MEMBERS(CResString)
  VEXA_MEMBER(9, ID)
  VEXA_MEMBER(10, Name)
  VEXA_MEMBER(11, Value)
  VEXA_MEMBER_FLAGS(12, kMemberAttribute | kMemberHex, LangID)
VEXA_END_MEMBERS()

void CResString::DefineIndexes(CDataTable<CResString>& table) { table.DefineIndex("Name", &CResString::Name); }
