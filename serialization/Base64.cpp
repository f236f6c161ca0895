/*
 * Converts bytes to Base64 or hexadecimal UTF-16 text and back. The encoders take a pointer and a
 * length and return the text; the decoders clear the output vector, skip white space and map
 * characters through a value function that gives -1 for a foreign one. When a decoder returns
 * false, the bytes decoded up to then are still in the vector.
 */
#include "serialization/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char16_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::u16string Base64Encode(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::u16string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Bytes 1, 2, 3 give v = 0x010203, split into the 6-bit values 0, 16, 8 and 3: AQID.
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // A single byte 0xFF gives the values 63 and 48, so the text is /w==.
  if (length - i == 1) {
    const uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append(u"==");
  } else if (length - i == 2) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

bool Base64Decode(std::u16string_view text, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char16_t c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = Base64Value(c);
    // Only white space and more = may follow the first =.
    if (v < 0 || padding) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already written stay in acc and the cast cuts them off: for AQID the third character
      // leaves acc at 1032, and 1032 >> 2 = 258 becomes 2.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return true;
}

std::u16string HexEncode(const void* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::u16string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

bool HexDecode(std::u16string_view text, std::vector<uint8_t>& out) {
  out.clear();
  int high = -1;
  for (char16_t c : text) {
    if (IsSpace(c)) continue;
    const int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>((high << 4) | v));
      high = -1;
    }
  }
  // An odd number of digits leaves one pending in high and fails; empty text succeeds with no
  // bytes.
  return high < 0;
}
