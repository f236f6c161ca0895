#pragma once
// How a record declares its member table, and the two record bases.
//
//   // Forminfo.h
//   class CForminfo : public CSqlDataRecord<CForminfo> {
//    public:
//     int32_t ID = 0;
//     int32_t PaperSize = 256;
//     CString Formname;
//     VEXA_DECLARE_MEMBERS();
//   };
//   // Forminfo.cpp
//   VEXA_BEGIN_MEMBERS(CForminfo)
//     VEXA_MEMBER(9, ID)
//     VEXA_MEMBER(10, PaperSize)
//     VEXA_MEMBER(11, Formname)
//   VEXA_END_MEMBERS()
//
// Entries are listed in write order. The type word, size and traits come
// from the member's C++ type (MemberTraits.h). Other forms:
//   VEXA_MEMBER_FLAGS(12, kMemberAttribute | kMemberHex, LangID)
//   VEXA_ARRAY_MEMBER(19, FixedPages, "FixedPage")     item name
//   VEXA_NAMED_MEMBER(9, "DataTable\0DataRow", Rows)   name differs from member
// A derived record lists its own entries and gets its base's after them:
//   VEXA_BEGIN_DERIVED_MEMBERS(CFixedPage, CPageFormat) ... VEXA_END_DERIVED_MEMBERS()
//
// The table is a function-local static: built once on first use, safe when
// two threads reach it together, immutable afterwards.
#include <cstddef>
#include <vector>

#include "serialization/MemberDescriptor.h"
#include "serialization/MemberTraits.h"

// The empty base that stands for the table and the two loops.
template <class T>
class Serializable {
 public:
  bool Read(CIstreamBase& in) { return ReadMembers(T::GetMemberDescriptors(), static_cast<T*>(this), in); }
  bool Write(COstreamBase& out) const {
    return WriteMembers(T::GetMemberDescriptors(), static_cast<const T*>(this), out);
  }
};

// Base of the server records: a virtual table, so that a row can be handled
// without knowing its type (the grids reach the table through it).
template <class T>
class CSqlDataRecord : public Serializable<T> {
 public:
  CSqlDataRecord() = default;
  CSqlDataRecord(const CSqlDataRecord&) = default;
  CSqlDataRecord(CSqlDataRecord&&) noexcept = default;
  CSqlDataRecord& operator=(const CSqlDataRecord&) = default;
  CSqlDataRecord& operator=(CSqlDataRecord&&) noexcept = default;
  virtual ~CSqlDataRecord() = default;
  virtual const MemberDescriptor* GetDescriptors() const { return T::GetMemberDescriptors(); }
};

constexpr uint32_t CipherFlags(uint8_t cipherByte) { return static_cast<uint32_t>(cipherByte) << kMemberCipherShift; }

// own (closed by a terminator) followed by base's entries shifted by
// baseOffset, then one terminator.
std::vector<MemberDescriptor> ConcatMemberTables(const MemberDescriptor* own, const MemberDescriptor* base,
                                                 size_t baseOffset);

// Where a base class sits inside a derived one, without an object.
template <class Derived, class Base>
size_t BaseOffset() {
  alignas(Derived) static unsigned char storage[sizeof(Derived)];
  auto* derived = reinterpret_cast<Derived*>(storage);
  return static_cast<size_t>(reinterpret_cast<unsigned char*>(static_cast<Base*>(derived)) - storage);
}

#define VEXA_DECLARE_MEMBERS() static const MemberDescriptor* GetMemberDescriptors()

// offsetof on records with a virtual table is supported by both compilers.
#define VEXA_OFFSETOF_PUSH \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define VEXA_OFFSETOF_POP _Pragma("GCC diagnostic pop")

#define VEXA_BEGIN_MEMBERS(Type)                          \
  const MemberDescriptor* Type::GetMemberDescriptors() { \
    using Self [[maybe_unused]] = Type;                   \
    VEXA_OFFSETOF_PUSH                                    \
    static const MemberDescriptor kTable[] = {
#define VEXA_NAMED_MEMBER(id, nameLiteral, member) \
  MakeMember<decltype(Self::member)>((id), nameLiteral "\0", offsetof(Self, member)),
#define VEXA_MEMBER(tag, member) VEXA_NAMED_MEMBER(tag, #member, member)
#define VEXA_MEMBER_FLAGS(tag, flags, member) VEXA_NAMED_MEMBER((tag) | (flags), #member, member)
#define VEXA_ARRAY_MEMBER(tag, member, item) VEXA_NAMED_MEMBER(tag, #member "\0" item, member)
#define VEXA_END_MEMBERS() \
  kTerminatorDescriptor    \
  }                        \
  ;                        \
  VEXA_OFFSETOF_POP        \
  return kTable;           \
  }

#define VEXA_BEGIN_DERIVED_MEMBERS(Type, Base)            \
  const MemberDescriptor* Type::GetMemberDescriptors() { \
    using Self = Type;                                    \
    using SelfBase = Base;                                \
    VEXA_OFFSETOF_PUSH                                    \
    static const MemberDescriptor kOwn[] = {
#define VEXA_END_DERIVED_MEMBERS()                                                                \
  kTerminatorDescriptor                                                                           \
  }                                                                                               \
  ;                                                                                               \
  VEXA_OFFSETOF_POP                                                                               \
  static const std::vector<MemberDescriptor> kTable =                                             \
      ConcatMemberTables(kOwn, SelfBase::GetMemberDescriptors(), BaseOffset<Self, SelfBase>()); \
  return kTable.data();                                                                           \
  }
