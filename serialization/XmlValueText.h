#pragma once
// The text forms of member values in XML: how COstreamOnXml turns the
// bytes of one value into attribute or element text, and how CIstreamOnXml
// turns that text back into the value's bytes.
//
//   integers   decimal (signed unless the type is unsigned), or lower-case
//              hexadecimal without prefix when the id has kMemberHex
//   floats     "%G"
//   dates      2015-04-09T18:33:50.0 (milliseconds without padding)
//   strings    as they are; enciphered ones as Base64 (hex with kMemberHex)
//   GUIDs      {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
//   buffers    Base64 without line breaks, or hexadecimal with kMemberHex
//
// Members with a cipher byte are enciphered with RC4 under the same 4-byte
// key as on the wire; empty values never are.
//
// Parsing is lenient as a hand-edited file needs: a number that does not
// parse gives the value of its leading digits (0 when none), a date keeps
// 1900-01-01T00:00:00.0 in the fields it lacks, a buffer or GUID whose text
// is malformed leaves the member unchanged (the sink is not prepared).
// Pure functions; callable from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "serialization/IstreamBase.h"

struct MemberDescriptor;

namespace xmltext {

// The text of length bytes of a value of d's type.
std::u16string Format(const MemberDescriptor& d, const void* data, int32_t length);
// Parses non-empty text of d's type into sink.
void Parse(const MemberDescriptor& d, std::u16string_view text, CIstreamBase::streambuf& sink);

}  // namespace xmltext
