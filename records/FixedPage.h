#pragma once
// CFixedPage: one page of a job: its format and the page image's entry
// name in the job package ("PAGE%04d.PNG"). Its table is Filename followed
// by the format's entries.
#include "records/PageFormat.h"

class CFixedPage : public CPageFormat {
 public:
  CString Filename;
  VEXA_DECLARE_MEMBERS();
  // The base's forms would use the format's table alone.
  bool Read(CIstreamBase& in) { return ReadMembers(*this, in); }
  bool Write(COstreamBase& out) const { return WriteMembers(*this, out); }
};
