#pragma once
// Text forms of byte values: Base64 (standard alphabet, padded, no line
// breaks) and lower-case hexadecimal. Byte-buffer members, enciphered
// strings in XML and the grid's text of a buffer all use these.
//
//   std::u16string text = Base64Encode(data, n);
//   std::vector<uint8_t> bytes;
//   bool ok = Base64Decode(text, bytes);
//
// Decoding returns false on a character outside the alphabet; white space
// is ignored. Thread safety: free functions without state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::u16string Base64Encode(const void* data, size_t length);
bool Base64Decode(std::u16string_view text, std::vector<uint8_t>& out);
std::u16string HexEncode(const void* data, size_t length);
bool HexDecode(std::u16string_view text, std::vector<uint8_t>& out);
