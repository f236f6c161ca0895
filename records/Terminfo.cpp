/*
 * Binds a print point's fields to tags 9 to 23 and defines the TermID index for its tables. The
 * device status MFP is a nested record with its own member table.
 */
#include "records/Terminfo.h"

#include "serialization/DataTable.h"

// Tag 16 is not used.
VEXA_BEGIN_MEMBERS(CTerminfo)
  VEXA_MEMBER(9, TermID)
  VEXA_MEMBER(10, Manufacturer)
  VEXA_MEMBER(11, Model)
  VEXA_MEMBER(12, Key)
  VEXA_MEMBER(13, Termflags)
  VEXA_MEMBER(14, TermNO)
  VEXA_MEMBER(15, Operator)
  VEXA_MEMBER(17, Capabilities)
  VEXA_MEMBER(18, Name)
  VEXA_MEMBER(19, Location)
  VEXA_MEMBER(20, Startup)
  VEXA_MEMBER(21, Shutdown)
  VEXA_MEMBER(22, MFP)
  VEXA_MEMBER(23, MAC)
VEXA_END_MEMBERS()

void CTerminfo::DefineIndexes(CDataTable<CTerminfo>& table) {
  table.DefineIndex("TermID", &CTerminfo::TermID);
}
