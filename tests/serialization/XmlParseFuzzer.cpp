// Parses arbitrary bytes as an XML document and checks that what the writer
// makes of it settles: a second round trip must not change the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serialization/XmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
