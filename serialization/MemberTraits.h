/*
 * Turns a C++ member type into the constants and functions with which the record loops move such a
 * member through a stream. MakeMember picks the TraitsFor specialization and puts its kSize, kType
 * and the address of kOps into a descriptor, so the loops can work on untyped pointers from there.
 * Reading hands ReadValue a sink that may supply storage and keeps the length; a negative length
 * says that nested content follows. Records and vectors of records recurse through
 * ReadMembersOrThrow and WriteMembersOrThrow with the nested type's table. Read and Write of one
 * family must agree on lengths and tags.
 */
#pragma once
// The traits families: one constant MemberTraits table per member storage
// type, found at compile time by TraitsFor<M>. A record declaration never
// names them; the member macros of Serializable.h deduce them from the
// member's type.
//
// Families: integers and bool; float and double; GUID; CString (UTF-16);
// std::string (UTF-8 inside, UTF-16 on the wire); fixed char16_t arrays;
// CDataBuffer; the date types; nested records (any type with a static
// GetMemberDescriptors); std::vector of records, of std::unique_ptr to
// records, and of int32_t. CDataTable adds its own in DataTable.h.
//
// The read operations throw the stream exceptions through; the loops
// catch them. Thread safety: stateless.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Com.h"
#include "platform/DataBuffer.h"
#include "serialization/DateTypes.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/OleDateTime.h"
#include "serialization/StreamErrors.h"
#include "serialization/Time.h"

// Declared but not defined, so a member of an unsupported type fails to compile. A new
// specialization supplies kType, kSize and kOps. The constrained ones must stay disjoint: a type
// that is both a record and a packed date, for example, would be ambiguous.
template <class M>
struct TraitsFor;

// The return type must match exactly; a function returning a pointer to non-const does not make
// its type a record.
template <class M>
concept SerializableRecord = requires { { M::GetMemberDescriptors() } -> std::same_as<const MemberDescriptor*>; };

namespace traits_detail {

// Uses M's own copy assignment, so both pointers must refer to live M objects; raw memory is not
// enough for a string or a vector.
template <class M>
void Assign(void* destination, const void* source) {
  *static_cast<M*>(destination) = *static_cast<const M*>(source);
}

// The member stays alive with a default-constructed value, so it can be read into again, released
// twice or destroyed normally. A record goes back to its default member initialisers.
template <class M>
void Release(void* member) {
  *static_cast<M*>(member) = M{};
}

// Reads as a function without parameters that returns a void(void*) pointer. Null stands for
// "nothing to release", the same convention the kOps tables below use for scalars.
template <class M>
constexpr void (*ReleaseFor())(void*) {
  if constexpr (std::is_trivially_destructible_v<M>)
    return nullptr;
  else
    return &Release<M>;
}

// Stream lengths are signed and negative ones mark headers, so a larger size must not be narrowed.
// A CString of 1073741824 code units needs 2147483648 bytes and throws; one unit fewer still fits.
inline int32_t CheckedLength(size_t bytes) {
  if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) ThrowWriteStreamException();
  return static_cast<int32_t>(bytes);
}

// Storage for a string value: resizes the string itself. An odd byte
// count gets room for the last half code unit, cut off afterwards.
class StringSink final : public CIstreamBase::streambuf {
 public:
  explicit StringSink(CString& target) : m_target(target) {}
  void* Prepare(int32_t length) override {
    // Recorded before either return, because Finish and the callers ask for the length after
    // ReadValue.
    Record(length);
    if (length <= 0) {
      m_target.clear();
      return nullptr;
    }
    // Widened before the addition so that the largest int32_t cannot overflow. Five bytes give (5
    // + 1) / 2 = 3 units, and six bytes give 3 as well.
    m_target.resize((static_cast<size_t>(length) + 1) / 2);
    return m_target.data();
  }
  // Must run after ReadValue. With 5 bytes the third unit is only half filled, so the string is
  // cut to 5 / 2 = 2 units; an even length needs no change.
  void Finish() {
    if (GetLength() > 0 && (GetLength() & 1)) m_target.resize(static_cast<size_t>(GetLength()) / 2);
  }

 private:
  CString& m_target;
};

// Storage for a buffer value: the bytes go straight into the target, which is borrowed and must
// outlive the sink. Lengths are bytes here, so no finishing step is needed.
class BufferSink final : public CIstreamBase::streambuf {
 public:
  explicit BufferSink(CDataBuffer& target) : m_target(target) {}
  void* Prepare(int32_t length) override {
    Record(length);
    if (length <= 0) {
      m_target.Empty();
      return nullptr;
    }
    uint8_t* p = m_target.SetLength(static_cast<uint32_t>(length));
    // Null is also the answer for an empty value, so running out of memory has to be reported by
    // an exception to stay distinguishable.
    if (!p) throw std::bad_alloc();
    return p;
  }

 private:
  CDataBuffer& m_target;
};

// A copy of an array's descriptor that describes one element.
inline MemberDescriptor ElementDescriptor(const MemberDescriptor& array) {
  // Id, name and offset stay those of the array; only type and size change.
  MemberDescriptor element = array;
  // The flags are cleared before TypeCode is asked. kTypePointers | kTypeArray | kTypeRecord
  // becomes kTypeRecord with size -1, and kTypeArray | kTypeInt32 becomes kTypeInt32 with size 4.
  // A vector of scalars of another width would need its own size here.
  element.type &= ~(kTypeArray | kTypePointers);
  element.size = element.TypeCode() == kTypeRecord ? -1 : 4;
  return element;
}

// Reads the header of an array value; true when elements follow.
inline bool ReadArrayHeader(CIstreamBase& in, const MemberDescriptor& d) {
  CIstreamBase::streambuf header;
  in.ReadValue(d, header);
  // On a length of 0 or more the vector readers return before they clear, so the vector keeps its
  // old elements.
  return header.GetLength() < 0;
}

// Reads the header of one record element; true when its members follow.
inline bool ReadElementHeader(CIstreamBase& in, const MemberDescriptor& element) {
  CIstreamBase::streambuf header;
  in.ReadValue(element, header);
  // What a missing header means is up to the caller: the pointer vector stores a null, the record
  // vector throws.
  return header.GetLength() < 0;
}

// Walks the elements of an array whose header has been read, up to its end
// tag: each element is charged its size against the stream's memory limit,
// then readElement reads its value; other tags are skipped.
template <class F>
void ReadArrayElements(CIstreamBase& in, size_t elementSize, F&& readElement) {
  // Leaves only at the end tag or through an exception, so no element count is needed in advance.
  for (;;) {
    const char* name = nullptr;
    const int tag = in.ReadTag(&name);
    if (tag == kTagEnd) return;
    if (tag != kTagArrayElement) {
      // The unwanted value must still be consumed, or the next ReadTag would start in the middle
      // of it.
      in.SkipValue();
      continue;
    }
    // Charged before readElement, so that a long run of elements meets the limit before memory for
    // the next one is taken.
    in.ChargeElement(elementSize);
    readElement();
  }
}

}  // namespace traits_detail

// Type bits and size follow from width and signedness: uint16_t gives kTypeInt16 | kTypeUnsigned
// and kSize 2. Enums are not integral types and do not match.
template <class M>
  requires std::is_integral_v<M> && (!std::is_same_v<M, bool>)
struct TraitsFor<M> {
  static constexpr uint32_t kType = (sizeof(M) == 1   ? kTypeInt8
                                     : sizeof(M) == 2 ? kTypeInt16
                                     : sizeof(M) == 4 ? kTypeInt32
                                                      : kTypeInt64) |
                                    (std::is_unsigned_v<M> ? kTypeUnsigned : 0);
  static constexpr int32_t kSize = sizeof(M);
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    // The sink points at the member itself, with its width as the bound, so no temporary is
    // needed. The unnamed last parameter only completes the signature that MemberTraits expects.
    CIstreamBase::streambuf sink(member, sizeof(M));
    in.ReadValue(d, sink);
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    // Passes the member's memory as it is, which equals the little-endian form the stream contract
    // wants on a little-endian machine.
    out.WriteValue(d, member, sizeof(M));
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<M>, nullptr};
};

// A bool is stored through a byte so that a stray 2 from the wire never
// becomes an invalid bool.
template <>
struct TraitsFor<bool> {
  static constexpr uint32_t kType = kTypeInt8 | kTypeUnsigned;
  static constexpr int32_t kSize = 1;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    uint8_t byte = 0;
    CIstreamBase::streambuf sink(&byte, 1);
    in.ReadValue(d, sink);
    // The member changes only when exactly one byte arrived; otherwise it keeps its former value.
    // A 2 is stored as true.
    if (sink.WasPrepared() && sink.GetLength() == 1) *static_cast<bool*>(member) = byte != 0;
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const uint8_t byte = *static_cast<const bool*>(member) ? 1 : 0;
    out.WriteValue(d, &byte, 1);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<bool>, nullptr};
};

// Floating point and GUIDs travel as their raw little-endian bytes.
template <class M, uint32_t Type>
struct RawBytesTraits {
  static constexpr uint32_t kType = Type;
  static constexpr int32_t kSize = sizeof(M);
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    CIstreamBase::streambuf sink;
    in.ReadValue(d, sink);
    // Only an exact length is copied: a 4-byte value arriving for a double leaves the member as it
    // was.
    if (sink.GetLength() == sizeof(M)) std::memcpy(member, sink.GetAddress(), sizeof(M));
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    out.WriteValue(d, member, sizeof(M));
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<M>, nullptr};
};

// The size picks the type bits. Without the assertion a 16-byte long double would be labelled
// kTypeDouble.
template <class M>
  requires std::is_floating_point_v<M>
struct TraitsFor<M> : RawBytesTraits<M, sizeof(M) == 4 ? kTypeFloat : kTypeDouble> {
  static_assert(sizeof(M) == 4 || sizeof(M) == 8);
};

template <>
struct TraitsFor<GUID> : RawBytesTraits<GUID, kTypeGuid> {};

template <>
struct TraitsFor<CString> {
  static constexpr uint32_t kType = kTypeString;
  static constexpr int32_t kSize = 0;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    // The member is the sink's target, so an exception in the middle of a value can leave it
    // resized and partly filled.
    traits_detail::StringSink sink(*static_cast<CString*>(member));
    in.ReadValue(d, sink);
    sink.Finish();
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const auto& s = *static_cast<const CString*>(member);
    // The length counts bytes without a terminator: 3 code units are sent as 6.
    out.WriteValue(d, s.data(), traits_detail::CheckedLength(s.size() * 2));
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<CString>, &traits_detail::Release<CString>};
};

template <>
struct TraitsFor<std::string> {
  static constexpr uint32_t kType = kTypeString;
  static constexpr int32_t kSize = 0;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    CString wide;
    traits_detail::StringSink sink(wide);
    in.ReadValue(d, sink);
    sink.Finish();
    // Converted only when a value was delivered; otherwise the empty temporary would wipe the
    // member.
    if (sink.WasPrepared()) *static_cast<std::string*>(member) = Utf16ToUtf8(wide);
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    // Converted before measuring, because the wire length counts UTF-16: an e with acute accent is
    // two bytes in the member but one code unit, so the length sent is 2.
    const CString wide = Utf8ToUtf16(*static_cast<const std::string*>(member));
    out.WriteValue(d, wide.data(), traits_detail::CheckedLength(wide.size() * 2));
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<std::string>,
                                     &traits_detail::Release<std::string>};
};

template <size_t N>
struct TraitsFor<char16_t[N]> {
  static_assert(N > 0);
  static constexpr uint32_t kType = kTypeString;
  // In bytes and with the terminator's place included: char16_t[8] gives 16.
  static constexpr int32_t kSize = static_cast<int32_t>(N * 2);
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    CString wide;
    traits_detail::StringSink sink(wide);
    in.ReadValue(d, sink);
    sink.Finish();
    if (!sink.WasPrepared()) return;
    auto* chars = static_cast<char16_t*>(member);
    // One unit is reserved for the terminator: with N = 8 at most 7 units are kept and longer text
    // is cut. After a 3-unit value chars[3] is 0 and the units behind it keep their old content.
    const size_t n = std::min(wide.size(), N - 1);
    std::memcpy(chars, wide.data(), n * 2);
    chars[n] = 0;
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const auto* chars = static_cast<const char16_t*>(member);
    // The bound is tested before the character, so an array filled without a terminator sends all
    // N units and nothing past its end is read.
    size_t n = 0;
    while (n < N && chars[n]) ++n;
    out.WriteValue(d, chars, static_cast<int32_t>(n * 2));
  }
  // Arrays have no assignment, so Assign<M> would not compile for them. All N units are copied,
  // including those behind the terminator.
  static void AssignChars(void* destination, const void* source) { std::memcpy(destination, source, N * 2); }
  static constexpr MemberTraits kOps{&Read, &Write, &AssignChars, nullptr};
};

template <>
struct TraitsFor<CDataBuffer> {
  static constexpr uint32_t kType = kTypeBuffer;
  static constexpr int32_t kSize = 0;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    traits_detail::BufferSink sink(*static_cast<CDataBuffer*>(member));
    in.ReadValue(d, sink);
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const auto& b = *static_cast<const CDataBuffer*>(member);
    out.WriteValue(d, b.GetData(), traits_detail::CheckedLength(b.GetLength()));
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<CDataBuffer>,
                                     &traits_detail::Release<CDataBuffer>};
};

// A date type joins by offering a ToPacked and FromPacked pair, as COleDateTime does; no traits
// need to be written for it.
template <class M>
concept PackedDateType = requires(const M& v, M& out, const PackedDateTime& p) {
  { ToPacked(v) } -> std::same_as<PackedDateTime>;
  FromPacked(p, out);
};

template <class M>
  requires PackedDateType<M>
struct TraitsFor<M> {
  static constexpr uint32_t kType = kTypeDateTime;
  static constexpr int32_t kSize = 0;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    CIstreamBase::streambuf sink;
    in.ReadValue(d, sink);
    // Any other length leaves the date unchanged. What out-of-range fields do is decided by the
    // type's FromPacked; COleDateTime becomes invalid.
    if (sink.GetLength() == 8)
      FromPacked(PackedDateTime::Load(static_cast<const uint8_t*>(sink.GetAddress())), *static_cast<M*>(member));
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    uint8_t packed[8];
    ToPacked(*static_cast<const M*>(member)).Store(packed);
    out.WriteValue(d, packed, 8);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<M>, nullptr};
};

// A nested record is read and written in place, without allocation. Types
// with their own traits (CDataTable) opt out with IsNotPlainRecord.

template <class M>
  requires SerializableRecord<M> && (!requires { typename M::IsNotPlainRecord; })
struct TraitsFor<M> {
  static constexpr uint32_t kType = kTypeRecord;
  static constexpr int32_t kSize = -1;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    CIstreamBase::streambuf header;
    in.ReadValue(d, header);
    // Without a header the record stays as it is. With one, the members are read into the existing
    // object, which is not reset here first.
    if (header.GetLength() < 0) ReadMembersOrThrow(M::GetMemberDescriptors(), member, in);
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    // The header has to precede the members. No end tag is written here, because a record ends
    // with its table's terminator, which belongs to the member loop; arrays write theirs
    // themselves.
    out.WriteValue(d, nullptr, -1);
    WriteMembersOrThrow(M::GetMemberDescriptors(), member, out);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<M>, &traits_detail::Release<M>};
};

template <class R>
  requires SerializableRecord<R>
struct TraitsFor<std::vector<R>> {
  static constexpr uint32_t kType = kTypeArray | kTypeRecord;
  static constexpr int32_t kSize = -1;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    auto& v = *static_cast<std::vector<R>*>(member);
    if (!traits_detail::ReadArrayHeader(in, d)) return;
    // Cleared only once the header is seen, so the elements read replace the old ones instead of
    // being appended.
    v.clear();
    const MemberDescriptor element = traits_detail::ElementDescriptor(d);
    traits_detail::ReadArrayElements(in, sizeof(R), [&] {
      // A vector of values has no way to hold a null, so an element without content, as the
      // pointer vector writes for null, is refused.
      if (!traits_detail::ReadElementHeader(in, element)) ThrowMemberSizeException();
      // Added first and then filled in place. The address of v.back() is used only until this
      // element is read, before the next emplace_back can move the storage. If reading throws, the
      // partly read element stays at the end.
      v.emplace_back();
      ReadMembersOrThrow(R::GetMemberDescriptors(), &v.back(), in);
    });
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const auto& v = *static_cast<const std::vector<R>*>(member);
    const MemberDescriptor element = traits_detail::ElementDescriptor(d);
    // The order on the wire is array header, then a tag, a header and the members per element,
    // then the end tag. An empty vector still sends header and end tag, so it reads back as empty
    // instead of leaving the old elements.
    out.WriteValue(d, nullptr, -1);
    for (const R& item : v) {
      out.WriteTag(d, kTagArrayElement);
      out.WriteValue(element, nullptr, -1);
      WriteMembersOrThrow(R::GetMemberDescriptors(), &item, out);
    }
    out.WriteTag(d, kTagEnd);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<std::vector<R>>,
                                     &traits_detail::Release<std::vector<R>>};
};

template <class R>
  requires SerializableRecord<R>
struct TraitsFor<std::vector<std::unique_ptr<R>>> {
  using Vector = std::vector<std::unique_ptr<R>>;
  static constexpr uint32_t kType = kTypePointers | kTypeArray | kTypeRecord;
  static constexpr int32_t kSize = -1;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    auto& v = *static_cast<Vector*>(member);
    if (!traits_detail::ReadArrayHeader(in, d)) return;
    v.clear();
    const MemberDescriptor element = traits_detail::ElementDescriptor(d);
    // The charge covers the separately allocated record and its pointer in the vector.
    traits_detail::ReadArrayElements(in, sizeof(R) + sizeof(std::unique_ptr<R>), [&] {
      if (!traits_detail::ReadElementHeader(in, element)) {
        v.emplace_back();  // a null element
        return;
      }
      // The vector owns the record before its members are read, so an exception does not leak it.
      v.push_back(std::make_unique<R>());
      ReadMembersOrThrow(R::GetMemberDescriptors(), v.back().get(), in);
    });
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const auto& v = *static_cast<const Vector*>(member);
    const MemberDescriptor element = traits_detail::ElementDescriptor(d);
    out.WriteValue(d, nullptr, -1);
    for (const auto& item : v) {
      out.WriteTag(d, kTagArrayElement);
      if (!item) {
        // The length 0 keeps the null's position: a vector of a record, a null and a record reads
        // back with three elements.
        out.WriteValue(element, nullptr, 0);
        continue;
      }
      out.WriteValue(element, nullptr, -1);
      WriteMembersOrThrow(R::GetMemberDescriptors(), item.get(), out);
    }
    out.WriteTag(d, kTagEnd);
  }
  // Owned pointers are copied deeply, so two records never share an element.
  static void AssignDeep(void* destination, const void* source) {
    const auto& from = *static_cast<const Vector*>(source);
    // Built apart and moved in at the end, so the destination is unchanged if a copy throws, and
    // copying a vector onto itself works. R must be copy-constructible.
    Vector copy;
    copy.reserve(from.size());
    for (const auto& item : from) copy.push_back(item ? std::make_unique<R>(*item) : nullptr);
    *static_cast<Vector*>(destination) = std::move(copy);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &AssignDeep, &traits_detail::Release<Vector>};
};

template <>
struct TraitsFor<std::vector<int32_t>> {
  static constexpr uint32_t kType = kTypeArray | kTypeInt32;
  static constexpr int32_t kSize = -1;
  static void Read(CIstreamBase& in, const MemberDescriptor& d, void* member, int32_t) {
    auto& v = *static_cast<std::vector<int32_t>*>(member);
    if (!traits_detail::ReadArrayHeader(in, d)) return;
    v.clear();
    const MemberDescriptor element = traits_detail::ElementDescriptor(d);
    traits_detail::ReadArrayElements(in, sizeof(int32_t), [&] {
      // Starts at 0, so an element whose value stores nothing is kept as 0 and not as an
      // indeterminate number.
      int32_t value = 0;
      CIstreamBase::streambuf sink(&value, 4);
      in.ReadValue(element, sink);
      v.push_back(value);
    });
  }
  static void Write(COstreamBase& out, const MemberDescriptor& d, const void* member, int32_t) {
    const auto& v = *static_cast<const std::vector<int32_t>*>(member);
    const MemberDescriptor element = traits_detail::ElementDescriptor(d);
    out.WriteValue(d, nullptr, -1);
    for (int32_t value : v) {
      out.WriteTag(d, kTagArrayElement);
      out.WriteValue(element, &value, 4);
    }
    out.WriteTag(d, kTagEnd);
  }
  static constexpr MemberTraits kOps{&Read, &Write, &traits_detail::Assign<std::vector<int32_t>>,
                                     &traits_detail::Release<std::vector<int32_t>>};
};

// The offset counts from the start of the record and is narrowed to 32 bits. For char16_t[32] the
// result has size 64 and type kTypeString. kOps is a static constant, so the stored pointer stays
// valid for the whole program.
template <class M>
constexpr MemberDescriptor MakeMember(uint32_t id, const char* name, size_t offset) {
  return MemberDescriptor{id, name, static_cast<uint32_t>(offset), TraitsFor<M>::kSize, TraitsFor<M>::kType,
                          &TraitsFor<M>::kOps};
}
