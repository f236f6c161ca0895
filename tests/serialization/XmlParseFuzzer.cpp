// Parses arbitrary bytes as an XML document and checks that what the writer
// makes of it settles: a second round trip must not change the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serialization/XmlDocument.h"
#include "tests/serialization/PacketReaderCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes as a packet stream, cut as their first byte says.
  if (size > 0) {
    CheckPacketReader(std::string(reinterpret_cast<const char*>(data), size), {static_cast<size_t>(data[0] % 17) + 1, 1u << 20},
                      1u << 16);
  }
  XMLDocument first;
  first.LoadBytes(std::string(reinterpret_cast<const char*>(data), size));
  XMLDocument second;
  second.LoadBytes(first.ToUtf8());
  const std::string settled = second.ToUtf8();
  XMLDocument third;
  third.LoadBytes(settled);
  if (third.ToUtf8() != settled) std::abort();
  return 0;
}
