/*
 * Converts single member values between their binary form and the text kept in XML. Format turns
 * bytes into text and Parse turns text into bytes that it hands to a sink, both choosing the form
 * by type code and by the hex flag. For an enciphered member, Format enciphers a copy first and
 * renders the result, so the text shows the enciphered value. Parse reverses this: strings are
 * deciphered before they are stored, other types afterwards, in the sink's memory.
 */
#include "serialization/XmlValueText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "serialization/Base64.h"
#include "serialization/DateTypes.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/PacketHeader.h"
#include "serialization/RC4Crypto.h"

namespace xmltext {
namespace {

// Works in place and serves both directions: Format calls it to encipher, Parse to get the value
// back. Callers skip it when the member's cipher byte is zero.
void Cipher(const MemberDescriptor& d, void* bytes, size_t length) { CipherMemberValue(bytes, length, d.CipherByte()); }

std::u16string Widen(const char* text) {
  std::u16string out;
  while (*text) out.push_back(static_cast<unsigned char>(*text++));
  return out;
}

// Numbers, dates and GUIDs are ASCII; anything wider cannot be part of them.
std::string Narrow(std::u16string_view text) {
  // The '?' stands in for a wide character so that number parsing stops there instead of reading a
  // truncated code unit as a digit.
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

int IntegerWidth(uint32_t code) {
  switch (code) {
    case kTypeInt8: return 1;
    case kTypeInt16: return 2;
    case kTypeInt32: return 4;
    default: return 8;
  }
}

std::u16string FormatInteger(const MemberDescriptor& d, const uint8_t* p, int32_t length) {
  const int width = length > 8 ? 8 : length;
  uint64_t raw = 0;
  // Assembles the value from little-endian bytes whatever the host's order; 34 12 becomes 0x1234.
  for (int i = 0; i < width; ++i) raw |= static_cast<uint64_t>(p[i]) << (8 * i);
  char text[32];
  // Hex shows the raw bits with no sign, so an 8-bit -1 is "ff". Parse reads that as 255 and
  // stores the low byte, 0xFF, which is -1 again.
  if (d.id & kMemberHex) {
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(raw));
  } else if (d.type & kTypeUnsigned) {
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(raw));
  } else {
    // Sign-extend from the value's own width.
    const int shift = 64 - 8 * width;
    // For the single byte 0xFE the shift is 56: the byte moves to the top and the arithmetic shift
    // back fills with its sign bit, giving -2. The width is at least 1 because Format rejects
    // lengths of zero or less, so the shift stays below 64.
    const int64_t value = static_cast<int64_t>(raw << shift) >> shift;
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  }
  return Widen(text);
}

std::u16string FormatGuid(const uint8_t* g) {
  const uint32_t data1 = CPacketHeader::LoadLe32(g);
  const unsigned data2 = CPacketHeader::LoadLe16(g + 4);
  const unsigned data3 = CPacketHeader::LoadLe16(g + 6);
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return Widen(text);
}

// Skips leading blanks, takes an optional sign and, for hex, an optional "0x", then stops at the
// first character that is no digit. Text without digits gives 0, and "12 kg" gives 12.
uint64_t ParseDigits(const std::string& text, bool hex) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (hex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;  // wraps like the C library's conversions
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  // Negation in unsigned arithmetic gives the two's complement pattern: "-1" becomes all ones, and
  // the caller keeps as many low bytes as the member has.
  return negative ? ~value + 1 : value;
}

// The member's storage as the sink gave it (derived sinks resize the member
// itself, so the base sink's address is not where the bytes went).
struct Stored {
  void* address = nullptr;
  size_t length = 0;
};

// Returns an empty Stored when the sink gives no memory or the length does not fit the int32_t
// that Prepare takes. Parse then sees a null address and skips deciphering.
Stored Store(CIstreamBase::streambuf& sink, const void* bytes, size_t length) {
  if (length > 0x7FFFFFFF) return {};
  void* p = sink.Prepare(static_cast<int32_t>(length));
  if (!p) return {};
  std::memcpy(p, bytes, length);
  return {p, length};
}

bool ParseGuid(const std::string& text, uint8_t g[16]) {
  unsigned data1, data2, data3, b[8];
  int consumed = 0;
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &data1, &data2, &data3, &b[0], &b[1],
                  &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &consumed) != 11 ||
      consumed == 0) {
    return false;
  }
  CPacketHeader::StoreLe32(g, data1);
  CPacketHeader::StoreLe16(g + 4, static_cast<uint16_t>(data2));
  CPacketHeader::StoreLe16(g + 6, static_cast<uint16_t>(data3));
  for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<uint8_t>(b[i]);
  return true;
}

bool DecodeBytes(const MemberDescriptor& d, std::u16string_view text, std::vector<uint8_t>& bytes) {
  return (d.id & kMemberHex) ? HexDecode(text, bytes) : Base64Decode(text, bytes);
}

}  // namespace

// The length is in bytes. Null data or a length of zero or less gives empty text, as does a value
// too short for its type, such as a GUID under 16 bytes.
std::u16string Format(const MemberDescriptor& d, const void* data, int32_t length) {
  if (length <= 0 || !data) return std::u16string();
  const auto* p = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> enciphered;
  if (d.CipherByte()) {
    // Enciphering works in place, so it runs on a copy and leaves the caller's record unchanged.
    enciphered.assign(p, p + length);
    Cipher(d, enciphered.data(), enciphered.size());
    p = enciphered.data();
  }
  const uint32_t code = d.TypeCode();
  switch (code) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64:
      return FormatInteger(d, p, length);
    case kTypeFloat:
    case kTypeDouble: {
      char text[64];
      // The length, not the type code, decides between double and float.
      if (length >= 8) {
        double v;
        std::memcpy(&v, p, 8);
        std::snprintf(text, sizeof(text), "%G", v);
      } else if (length >= 4) {
        float v;
        std::memcpy(&v, p, 4);
        std::snprintf(text, sizeof(text), "%G", static_cast<double>(v));
      } else {
        return std::u16string();
      }
      return Widen(text);
    }
    case kTypeDateTime: {
      if (length < 8) return std::u16string();
      const PackedDateTime t = PackedDateTime::Load(p);
      char text[64];
      std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, t.milliseconds);
      return Widen(text);
    }
    case kTypeString:
      // Enciphered bytes need not form valid text, so they are written as hex or Base64 instead of
      // as characters.
      if (d.CipherByte()) return (d.id & kMemberHex) ? HexEncode(p, length) : Base64Encode(p, length);
      return std::u16string(reinterpret_cast<const char16_t*>(p), static_cast<size_t>(length) / 2);
    case kTypeGuid:
      return length >= 16 ? FormatGuid(p) : std::u16string();
    case kTypeBuffer:
      return (d.id & kMemberHex) ? HexEncode(p, length) : Base64Encode(p, length);
    default:
      return std::u16string();
  }
}

// Reports no result: text that cannot be decoded, or a GUID that does not match, leaves without
// asking the sink for memory, so nothing is stored.
void Parse(const MemberDescriptor& d, std::u16string_view text, CIstreamBase::streambuf& sink) {
  const uint32_t code = d.TypeCode();
  Stored stored;
  switch (code) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64: {
      const uint64_t value = ParseDigits(Narrow(text), (d.id & kMemberHex) != 0);
      const int width = IntegerWidth(code);
      uint8_t bytes[8];
      // Writes the low bytes first, matching FormatInteger. Higher bits are cut off, so "300" for
      // an 8-bit member stores 44.
      for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
      stored = Store(sink, bytes, static_cast<size_t>(width));
      break;
    }
    case kTypeFloat: {
      const float v = std::strtof(Narrow(text).c_str(), nullptr);
      stored = Store(sink, &v, sizeof(v));
      break;
    }
    case kTypeDouble: {
      const double v = std::strtod(Narrow(text).c_str(), nullptr);
      stored = Store(sink, &v, sizeof(v));
      break;
    }
    case kTypeDateTime: {
      // Fields that sscanf does not reach keep these defaults, so "2024-05" is read as 2024-05-01
      // at midnight and empty text as 1900-01-01.
      int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
      std::sscanf(Narrow(text).c_str(), "%d-%d-%dT%d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &ms);
      PackedDateTime t;
      t.year = static_cast<uint16_t>(year);
      t.month = static_cast<uint8_t>(month);
      t.day = static_cast<uint8_t>(day);
      t.hour = static_cast<uint8_t>(hour);
      t.minute = static_cast<uint8_t>(minute);
      // The masks keep the low 6 bits of the seconds and the low 10 of the milliseconds, limiting
      // them to 0-63 and 0-1023.
      t.second = static_cast<uint8_t>(second & 0x3F);
      t.milliseconds = static_cast<uint16_t>(ms & 0x3FF);
      uint8_t bytes[8];
      t.Store(bytes);
      stored = Store(sink, bytes, sizeof(bytes));
      break;
    }
    case kTypeString:
      if (d.CipherByte()) {
        std::vector<uint8_t> bytes;
        if (!DecodeBytes(d, text, bytes) || bytes.empty()) return;
        Cipher(d, bytes.data(), bytes.size());
        Store(sink, bytes.data(), bytes.size());
        return;
      }
      // The size is in bytes, two per code unit, and no terminator is added: "abc" stores 6 bytes.
      Store(sink, text.data(), text.size() * 2);
      return;
    case kTypeGuid: {
      uint8_t g[16];
      if (ParseGuid(Narrow(text), g)) stored = Store(sink, g, sizeof(g));
      break;
    }
    case kTypeBuffer: {
      std::vector<uint8_t> bytes;
      if (!DecodeBytes(d, text, bytes)) return;
      stored = Store(sink, bytes.data(), bytes.size());
      break;
    }
    default:
      return;
  }
  // Everything but strings was parsed from the enciphered bytes' text.
  if (d.CipherByte() && stored.address) Cipher(d, stored.address, stored.length);
}

}  // namespace xmltext
