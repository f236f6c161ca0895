#pragma once
// CViewPersistent: one view state per view of the main window's tree,
// named after the tree's nodes. The members are listed in the order the
// file keeps them, which is not the order of their tags.
//
// Thread safety: a plain value, used on the interface thread.
#include "serialization/Serializable.h"
#include "records/ViewState.h"

class CViewPersistent : public Serializable<CViewPersistent> {
 public:
  CViewState Rootview;
  CViewState Docroot;
  CViewState Docunprint;
  CViewState Docprinted;
  CViewState Docscanned;
  CViewState Doccopied;
  CViewState Termroot;
  CViewState Termprice;
  CViewState Statisroot;
  CViewState Printflow;
  CViewState Scanflow;
  CViewState Copyflow;
  CViewState Otherflow;
  VEXA_DECLARE_MEMBERS();
};
