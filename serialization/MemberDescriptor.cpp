/*
 * Moves a record between memory and a stream by walking its member table. The OrThrow loops do the
 * work and let a fault in a nested record pass straight up, while ReadMembers and WriteMembers
 * turn it into false and leave the reason on the stream. Both loops first offer the whole record
 * to the stream and walk the table only when it declines.
 */
#include "serialization/MemberDescriptor.h"

#include <exception>

namespace {

void NoRead(CIstreamBase&, const MemberDescriptor&, void*, int32_t) {}
void NoWrite(COstreamBase&, const MemberDescriptor&, const void*, int32_t) {}
void NoAssign(void*, const void*) {}
void NoRelease(void*) {}

}  // namespace

const MemberTraits kNoTraits{&NoRead, &NoWrite, &NoAssign, &NoRelease};

bool MemberDescriptor::MatchesName(const char* otherName) const {
  if (!otherName) return false;
  const char* mine = Name();
  if (!*mine) mine = ItemName();
  return std::strcmp(mine, otherName) == 0;
}

const MemberDescriptor* FindMember(const MemberDescriptor* table, int tag, const char* name) {
  for (const MemberDescriptor* d = table; !d->IsTerminator(); ++d)
    if (d->Matches(tag, name)) return d;
  return nullptr;
}

void ReadMembersOrThrow(const MemberDescriptor* table, void* record, CIstreamBase& in) {
  if (in.ReadRecord(table, record)) return;
  auto* base = static_cast<unsigned char*>(record);
  const MemberDescriptor* next = table;
  for (;;) {
    const char* name = nullptr;
    const int tag = in.ReadTag(&name);
    if (tag == kTagEnd) return;
    const MemberDescriptor* d = LookUpMember(table, next, tag, name);
    if (!d) {
      in.SkipValue();
      continue;
    }
    d->traits->read(in, *d, base + d->offset, d->size);
    // The guess continues from the matched entry even after an out-of-order member. It may now be
    // the terminator, which LookUpMember checks before matching.
    next = d + 1;
  }
}

void WriteMembersOrThrow(const MemberDescriptor* table, const void* record, COstreamBase& out) {
  if (out.WriteRecord(table, record)) return;
  const auto* base = static_cast<const unsigned char*>(record);
  for (const MemberDescriptor* d = table;; ++d) {
    // This test comes before the terminator test, so a terminator must not carry the flag or the
    // walk would leave the table.
    if (d->id & kMemberNeverWritten) continue;
    // The terminator's tag goes out too, before the return; it is the end tag that stops the read
    // loop.
    out.WriteTag(*d, d->Tag());
    if (d->IsTerminator()) return;
    d->traits->write(out, *d, base + d->offset, d->size);
  }
}

bool ReadMembers(const MemberDescriptor* table, void* record, CIstreamBase& in) {
  try {
    ReadMembersOrThrow(table, record, in);
    return true;
  } catch (const std::exception& e) {
    in.SetFailure(StreamMessage(e));
    return false;
  }
}

bool WriteMembers(const MemberDescriptor* table, const void* record, COstreamBase& out) {
  try {
    WriteMembersOrThrow(table, record, out);
    return true;
  } catch (const std::exception& e) {
    out.SetFailure(StreamMessage(e));
    return false;
  }
}
