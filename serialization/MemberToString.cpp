// MemberDescriptor::ToString: the member's own write operation runs against
// a private output stream that keeps the first value's bytes, which are
// then turned into text. Dates therefore arrive as packed date-times and
// strings as UTF-16 bytes, whatever their storage type.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "serialization/Base64.h"
#include "serialization/DateTypes.h"
#include "serialization/FormatProvider.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/Time.h"

namespace {

class Formatter final : public COstreamBase {
 public:
  void WriteTag(const MemberDescriptor&, int) override {}
  void WriteValue(const MemberDescriptor&, const void* data, int32_t length) override {
    // Later values are ignored, so a member that writes several is shown by its first, even when
    // that one is empty.
    if (m_captured) return;
    m_captured = true;
    m_length = length;
    if (length > 0) m_bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  // False both for an empty value and for no value at all; IsCaptured tells the two apart.
  bool HasValue() const { return m_captured && m_length > 0; }
  bool IsCaptured() const { return m_captured; }
  const std::string& Bytes() const { return m_bytes; }

 private:
  bool m_captured = false;
  int32_t m_length = 0;
  std::string m_bytes;
};

enum class Conversion { Integer, Floating, String };

// A caller-supplied printf format is accepted only with exactly one
// conversion of the kind the value needs and a modest width, so a format
// from a layout file can never read a wrong argument or ask for a huge
// buffer. Returns the format rebuilt with the right length modifier, or ""
// when the format is refused.
std::string SafeFormat(const std::string& format, Conversion kind, bool wide64) {
  // Copies literal text and rebuilds the one conversion piece by piece. For an integer, "%5d pcs"
  // becomes "%5lld pcs", while "%d of %d" and a format with no conversion both come back empty.
  std::string out;
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // An escaped percent sign takes no argument, so it is copied without being counted as a
    // conversion.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.append("%%");
      ++i;
      continue;
    }
    std::string conversionText = "%";
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j])) conversionText.push_back(format[j++]);
    int digits = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') conversionText.push_back(format[j++]), ++digits;
    if (j < format.size() && format[j] == '.') {
      conversionText.push_back(format[j++]);
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') conversionText.push_back(format[j++]), ++digits;
    }
    // Width and precision digits count together: "%10.2f" has three and passes, "%100.20f" has
    // five and is refused. A leading 0 was already taken as a flag and is not counted.
    if (digits > 3) return {};
    while (j < format.size() && std::strchr("hlLqjzt", format[j])) ++j;  // replaced below
    if (j >= format.size()) return {};
    const char conv = format[j];
    const char* allowed = kind == Conversion::Integer ? "diouxX" : kind == Conversion::Floating ? "fFeEgGaA" : "s";
    // This also refuses "%*d", whose star would consume an extra argument, and "%n", which would
    // write through one.
    if (!std::strchr(allowed, conv)) return {};
    if (kind == Conversion::Integer && wide64) conversionText.append("ll");
    conversionText.push_back(conv);
    out.append(conversionText);
    ++conversions;
    i = j;
  }
  return conversions == 1 ? out : std::string();
}

template <class... Args>
CString Printf(const std::string& format, Args... args) {
  char text[512];
  const int n = std::snprintf(text, sizeof(text), format.c_str(), args...);
  if (n < 0) return {};
  // snprintf returns the length needed without the terminator, so a result of exactly 512
  // characters does not fit and takes the second pass.
  if (static_cast<size_t>(n) < sizeof(text)) return Utf8ToUtf16(std::string_view(text, static_cast<size_t>(n)));
  // One extra byte gives snprintf room for its terminator; the resize below removes it again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format.c_str(), args...);
  big.resize(static_cast<size_t>(n));
  return Utf8ToUtf16(big);
}

std::string Narrow(const char16_t* format) { return format && *format ? Utf16ToUtf8(format) : std::string(); }

CString IntegerText(const MemberDescriptor& d, const std::string& bytes, const std::string& format) {
  const bool isUnsigned = (d.type & kTypeUnsigned) != 0;
  const size_t width = std::min<size_t>(bytes.size(), 8);
  uint64_t raw = 0;
  // The bytes fill the low end of the zeroed word, which relies on a little-endian host.
  std::memcpy(&raw, bytes.data(), width);
  int64_t value;
  if (width < 8 && !isUnsigned) {
    // Moves the value's sign bit to the top and shifts back to extend it: the two bytes FE FF give
    // raw 0xFFFE, a shift of 48 and the value -2. Capture has ensured at least one byte; a width
    // of 0 would make the shift 64, which is undefined.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    value = static_cast<int64_t>(raw << shift) >> shift;
  } else {
    value = static_cast<int64_t>(raw);
  }
  // A refused format comes back empty, just like a missing one, and both end in plain decimal
  // text.
  const std::string safe = format.empty() ? std::string() : SafeFormat(format, Conversion::Integer, true);
  if (!safe.empty()) {
    if (isUnsigned) return Printf(safe, static_cast<unsigned long long>(raw));
    return Printf(safe, static_cast<long long>(value));
  }
  return isUnsigned ? Printf("%llu", static_cast<unsigned long long>(raw)) : Printf("%lld", static_cast<long long>(value));
}

CString FloatingText(const std::string& bytes, const std::string& format) {
  double value = 0;
  if (bytes.size() == 4) {
    float f;
    std::memcpy(&f, bytes.data(), 4);
    // Widened to double because a variadic call passes a float that way, so one format serves both
    // sizes.
    value = f;
  } else if (bytes.size() == 8) {
    std::memcpy(&value, bytes.data(), 8);
  }
  std::string safe = format.empty() ? std::string() : SafeFormat(format, Conversion::Floating, false);
  if (safe.empty()) safe = "%f";
  return Printf(safe, value);
}

// The milliseconds are dropped here. A value that is not exactly 8 bytes long becomes the invalid
// time instead of being read out of bounds.
CTime PackedToTime(const std::string& bytes) {
  if (bytes.size() != 8) return CTime(CTime::kInvalid);
  const PackedDateTime p = PackedDateTime::Load(reinterpret_cast<const uint8_t*>(bytes.data()));
  return CTime(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

CString StringOf(const std::string& bytes) {
  // Two bytes make one code unit, so "abc" arrives as 6 bytes and yields 3 units.
  CString s(bytes.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The first three fields are read as integers and the last eight bytes are printed in storage
// order. On a little-endian host the leading bytes 00 11 22 33 therefore show as 33221100. The
// text takes 38 characters plus the terminator, which fits the 40-byte array.
CString GuidText(const std::string& bytes) {
  if (bytes.size() != 16) return {};
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t d1;
  uint16_t d2, d3;
  std::memcpy(&d1, b, 4);
  std::memcpy(&d2, b + 4, 2);
  std::memcpy(&d3, b + 6, 2);
  char text[40];
  std::snprintf(text, sizeof(text), "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, b[8],
                b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return Utf8ToUtf16(text);
}

CString BufferText(const MemberDescriptor& d, const std::string& bytes) {
  return (d.id & kMemberHex) ? HexEncode(bytes.data(), bytes.size()) : Base64Encode(bytes.data(), bytes.size());
}

// Runs the member's write operation into the formatter. An exception from it ends here as false,
// so a value that cannot be written shows as empty text.
bool Capture(const MemberDescriptor& d, const void* member, Formatter& f) {
  try {
    d.traits->write(f, d, member, d.size);
  } catch (const std::exception&) {
    return false;
  }
  return f.HasValue();
}

}  // namespace

CString MemberDescriptor::ToString(const MemberDescriptor& d, const void* member, const char16_t* format) {
  Formatter f;
  if (!Capture(d, member, f)) return {};
  const std::string& bytes = f.Bytes();
  const std::string fmt = Narrow(format);
  // TypeCode drops the array bit, so an array member is formatted by its element type from the
  // first value captured.
  switch (d.TypeCode()) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64:
      return IntegerText(d, bytes, fmt);
    case kTypeFloat:
    case kTypeDouble:
      return FloatingText(bytes, fmt);
    case kTypeDateTime:
      return PackedToTime(bytes).Format(format && *format ? format : u"%Y/%m/%d %H:%M:%S");
    case kTypeString: {
      CString s = StringOf(bytes);
      if (fmt.empty()) return s;
      const std::string safe = SafeFormat(fmt, Conversion::String, false);
      // The text passes through UTF-8 because the format is narrow; a refused format returns it
      // unchanged.
      return safe.empty() ? s : Printf(safe, Utf16ToUtf8(s).c_str());
    }
    case kTypeGuid:
      return GuidText(bytes);
    case kTypeBuffer:
      return BufferText(d, bytes);
    default:
      return {};
  }
}

// Passes the captured value to the converter in the form its type calls for. The pointer refers to
// locals of this call, so a converter must not keep it.
CString MemberDescriptor::ToString(const MemberDescriptor& d, const void* member, IFormatProvider* provider) {
  if (!provider) return ToString(d, member, static_cast<const char16_t*>(nullptr));
  Formatter f;
  if (!Capture(d, member, f)) {
    // An empty text is a value as well: a converter may show one for it
    // (the password's mask does).
    if (d.TypeCode() == kTypeString && f.IsCaptured()) return provider->Format(u"", 0);
    return {};
  }
  const std::string& bytes = f.Bytes();
  switch (d.TypeCode()) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64:
    case kTypeFloat:
    case kTypeDouble:
      // The converter gets the raw value bytes with length 0, so it has to know the member's width
      // itself.
      return provider->Format(bytes.data(), 0);
    case kTypeDateTime: {
      const CTime time = PackedToTime(bytes);
      return provider->Format(&time, 0);
    }
    case kTypeString: {
      const CString s = StringOf(bytes);
      // The length is in bytes, not characters: "abc" is passed with 6.
      return provider->Format(s.c_str(), static_cast<uint32_t>(s.size() * 2));
    }
    // GUIDs and buffers bypass the converter and get the same text as in the other overload.
    case kTypeGuid:
      return GuidText(bytes);
    case kTypeBuffer:
      return BufferText(d, bytes);
    default:
      return {};
  }
}
