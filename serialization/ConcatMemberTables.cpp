/*
 * Joins a class's own member table and its base's into one terminated table, own entries first.
 */
#include "serialization/Serializable.h"

std::vector<MemberDescriptor> ConcatMemberTables(const MemberDescriptor* own, const MemberDescriptor* base,
                                                 size_t baseOffset) {
  std::vector<MemberDescriptor> table;
  for (const MemberDescriptor* d = own; !d->IsTerminator(); ++d) table.push_back(*d);
  for (const MemberDescriptor* d = base; !d->IsTerminator(); ++d) {
    MemberDescriptor shifted = *d;
    // Base offsets start at the base part, so they are rebased onto the whole object.
    shifted.offset += static_cast<uint32_t>(baseOffset);
    table.push_back(shifted);
  }
  table.push_back(kTerminatorDescriptor);
  return table;
}
