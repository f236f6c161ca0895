// Reads arbitrary bytes as a configuration file and as a downloaded job's
// metadata, as the program does with files it did not write, then writes
// the records again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/JobTicket.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
