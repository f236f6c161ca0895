/*
 * Binds a price entry to tags 9 to 23 and defines the PaperSize index for its tables. An entry
 * whose PaperSize was not set carries the default 256, not 0.
 */
#include "records/Price.h"

#include "serialization/DataTable.h"

VEXA_BEGIN_MEMBERS(CPrice)
  VEXA_MEMBER(9, ID)
  VEXA_MEMBER(10, PaperSize)
  VEXA_MEMBER(11, Formname)
  VEXA_MEMBER(12, FaretypeID)
  VEXA_MEMBER(13, FormID)
  VEXA_MEMBER(14, Mono)
  VEXA_MEMBER(15, Color)
  VEXA_MEMBER(16, TermID)
  VEXA_MEMBER(17, Paper)
  VEXA_MEMBER(18, Jobtype)
  VEXA_MEMBER(19, Faretype)
  VEXA_MEMBER(20, Model)
  VEXA_MEMBER(21, Manufacturer)
  VEXA_MEMBER(22, Termname)
  VEXA_MEMBER(23, Location)
VEXA_END_MEMBERS()

void CPrice::DefineIndexes(CDataTable<CPrice>& table) { table.DefineIndex("PaperSize", &CPrice::PaperSize); }
