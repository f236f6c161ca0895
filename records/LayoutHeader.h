#pragma once
// CLayoutHeader: a grid's column layout, the element "Header" of a layout
// resource, read through the root path "GridView\\Header".
//
//   CLayoutHeader header;
//   CIstreamOnXml in;
//   bool ok = in.OpenResource(id, u"GridView\\Header") && ReadMembers(header, in);
//
// Thread safety: a plain value.
#include <memory>
#include <vector>

#include "records/LayoutColumn.h"
#include "serialization/Serializable.h"

class CLayoutHeader : public Serializable<CLayoutHeader> {
 public:
  std::vector<std::unique_ptr<CLayoutColumn>> Childrens;

  CLayoutHeader() = default;
  CLayoutHeader(const CLayoutHeader& other);
  CLayoutHeader& operator=(const CLayoutHeader& other);
  CLayoutHeader(CLayoutHeader&&) noexcept = default;
  CLayoutHeader& operator=(CLayoutHeader&&) noexcept = default;

  VEXA_DECLARE_MEMBERS();
};
