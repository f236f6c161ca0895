#pragma once
// MemberDescriptor: one entry of a record type's member table, and the
// generic loops that read, write and format any record through it.
//
// A table is a contiguous array in declaration order (= write order),
// closed by a terminator entry (tag 1, no name, type 10, traits that do
// nothing). Tables are declared with the macros of Serializable.h and are
// built once, on first use (a function-local static, so two threads that
// reach it first together are safe), then never change.
//
//   CForminfo form;
//   COstreamOnPacket out(packet);
//   bool ok = WriteMembers(form, out);
//   bool ok2 = ReadMembers(form, in);   // false: malformed body
//
// Failure: the loops catch the stream exceptions (and std::bad_alloc) and
// return false; members read before the fault keep their new values, the
// others keep theirs. Nothing throws out of this header's functions.
// Thread safety: tables are immutable; a record is used by one thread.
#include <cstdint>
#include <cstring>

#include "serialization/IstreamBase.h"
#include "serialization/OstreamBase.h"
#include "platform/Strings.h"

class IFormatProvider;

// Bits of MemberDescriptor::id above the 16-bit tag.
inline constexpr uint32_t kMemberAttribute = 0x10000;  // XML attribute, not element
inline constexpr uint32_t kMemberHex = 0x20000;        // hexadecimal text form
inline constexpr uint32_t kMemberNeverWritten = 0x40000;
inline constexpr uint32_t kMemberTagMask = 0xFFFF;
inline constexpr uint32_t kMemberCipherShift = 24;

// Type codes (low byte of MemberDescriptor::type) and type bits.
enum MemberTypeCode : uint32_t {
  kTypeInt8 = 0,
  kTypeInt16 = 1,
  kTypeInt32 = 2,
  kTypeInt64 = 3,
  kTypeFloat = 4,
  kTypeDouble = 5,
  kTypeDateTime = 6,
  kTypeString = 7,
  kTypeGuid = 8,
  kTypeBuffer = 9,
  kTypeRecord = 10,
};
inline constexpr uint32_t kTypeArray = 0x100;
inline constexpr uint32_t kTypePointers = 0x1000;
inline constexpr uint32_t kTypeUnsigned = 0x10000;

// Tags with a fixed meaning on every stream.
inline constexpr int kTagArrayElement = 0;
inline constexpr int kTagEnd = 1;
inline constexpr int kTagByName = 2;

struct MemberDescriptor;

// The operations of one member storage type. release is null for plain
// types whose storage needs no clean-up.
struct MemberTraits {
  void (*read)(CIstreamBase& in, const MemberDescriptor& descriptor, void* member, int32_t size);
  void (*write)(COstreamBase& out, const MemberDescriptor& descriptor, const void* member, int32_t size);
  void (*assign)(void* destination, const void* source);
  void (*release)(void* member);
};

struct MemberDescriptor {
  uint32_t id;        // tag, flags and cipher byte (see the k* constants)
  const char* name;   // "Name\0Item": element name, then the array item name
  uint32_t offset;    // byte offset inside the record
  int32_t size;       // fixed size in bytes; 0 variable; -1 record or array
  uint32_t type;      // type code and bits
  const MemberTraits* traits;

  int Tag() const { return static_cast<int>(id & kMemberTagMask); }
  uint8_t CipherByte() const { return static_cast<uint8_t>(id >> kMemberCipherShift); }
  uint32_t TypeCode() const { return type & 0xFF; }
  bool IsArray() const { return (type & kTypeArray) != 0; }
  bool IsTerminator() const { return Tag() == kTagEnd; }
  const char* Name() const { return name ? name : ""; }
  // The array item name, or "" when the member has none.
  const char* ItemName() const { return name ? name + std::strlen(name) + 1 : ""; }

  // By name for tag 2 (an entry with an empty first name compares its item
  // name), else by the low 16 bits of the id.
  bool Matches(int tag, const char* otherName) const {
    return tag == kTagByName ? MatchesName(otherName) : Tag() == tag;
  }
  bool MatchesName(const char* otherName) const;

  // The text of one member value (member = record address + offset). An
  // empty or null format gives the default form.
  static CString ToString(const MemberDescriptor& descriptor, const void* member, const char16_t* format);
  static CString ToString(const MemberDescriptor& descriptor, const void* member, IFormatProvider* provider);
};

// The terminator's traits: every operation does nothing.
extern const MemberTraits kNoTraits;
inline constexpr MemberDescriptor kTerminatorDescriptor{static_cast<uint32_t>(kTagEnd), nullptr, 0, 0, kTypeRecord,
                                                         &kNoTraits};

// The first entry before the terminator that matches, or null.
const MemberDescriptor* FindMember(const MemberDescriptor* table, int tag, const char* name);
// The entry of an arriving member. Members usually arrive in table order,
// so the entry after the last one read (next) is tried before the table is
// searched; null for a member the table does not have.
inline const MemberDescriptor* LookUpMember(const MemberDescriptor* table, const MemberDescriptor* next, int tag,
                                            const char* name) {
  return !next->IsTerminator() && next->Matches(tag, name) ? next : FindMember(table, tag, name);
}

// The loops over an explicit table; record is the record's address.
bool ReadMembers(const MemberDescriptor* table, void* record, CIstreamBase& in);
bool WriteMembers(const MemberDescriptor* table, const void* record, COstreamBase& out);

// The same, letting stream exceptions through: used by traits of nested
// records and arrays so that a fault anywhere ends the outermost loop.
void ReadMembersOrThrow(const MemberDescriptor* table, void* record, CIstreamBase& in);
void WriteMembersOrThrow(const MemberDescriptor* table, const void* record, COstreamBase& out);

// The table of a serialisable type (one with a static GetMemberDescriptors).
template <class T>
const MemberDescriptor* GetMemberDescriptors() {
  return T::GetMemberDescriptors();
}

template <class T>
bool ReadMembers(T& record, CIstreamBase& in) {
  return ReadMembers(GetMemberDescriptors<T>(), &record, in);
}

template <class T>
bool WriteMembers(const T& record, COstreamBase& out) {
  return WriteMembers(GetMemberDescriptors<T>(), &record, out);
}
