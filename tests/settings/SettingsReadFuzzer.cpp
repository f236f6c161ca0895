// Reads arbitrary bytes as a configuration file and as a downloaded job's
// metadata, as the program does with files it did not write, then writes
// the records again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/JobTicket.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "settings/Settings.h"
#include "tests/serialization/PacketReaderCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes as a packet stream, cut as their first byte says.
  if (size > 0) {
    CheckPacketReader(std::string(reinterpret_cast<const char*>(data), size), {static_cast<size_t>(data[0] % 17) + 1, 1u << 20},
                      1u << 16);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    CSettings settings;
    CIstreamOnXml in;
    if (in.OpenBytes(bytes, nullptr)) ReadMembers(settings, in);
    COstreamOnXml out(u"configuration");
    WriteMembers(settings, out);
  }
  {
    CJobTicket ticket;
    CIstreamOnXml in;
    if (in.OpenBytes(bytes, nullptr)) ReadMembers(ticket, in);
    COstreamOnXml out(u"Metadata");
    WriteMembers(ticket, out);
  }
  return 0;
}
