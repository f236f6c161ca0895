// Reads arbitrary bytes as a configuration file and as a downloaded job's
// metadata, as the program does with files it did not write, then writes
// the records again.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SystemLog.h"
#include "records/JobTicket.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"
#include "settings/Settings.h"
#include "tests/serialization/PacketReaderCheck.h"

// A refused lock is logged: not into the machine's journal.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv(platform::kSystemLogFileVariable, "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes as a packet stream, cut as their first byte says.
  if (size > 0) {
    CheckPacketReader(std::string(reinterpret_cast<const char*>(data), size), {static_cast<size_t>(data[0] % 17) + 1, 1u << 20},
                      1u << 16);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    // The bytes as the machine-wide file as well: its names and locks are
    // taken from whatever tree the bytes make.
    CSettings settings;
    CIstreamOnXml in;
    CMachineSettings machine;
    if (in.OpenBytes(bytes, nullptr) && ReadMembers(settings, in)) {
      machine.Take(*in.GetDocument().GetRootElement(), settings);
      machine.ApplyLocks(settings);
    }
    COstreamOnXml out(u"configuration");
    WriteMembers(settings, out);
    if (XMLNode* root = out.GetDocument().GetRootElement()) machine.Strip(*root);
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
