// Reads arbitrary bytes as a request line (what any process of the user may
// send the daemon) and as a reply (what the command reads): nothing may
// crash, and whatever decodes must encode back to something that decodes
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/ControlProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto request = control::DecodeRequest(bytes, &error)) {
    const auto again = control::DecodeRequest(control::EncodeRequest(*request), &error);
    if (!again || again->command != request->command || again->argument != request->argument) std::abort();
  }
  if (const auto reply = control::DecodeReply(bytes, &error)) {
    const auto again = control::DecodeReply(control::EncodeReply(*reply), &error);
    if (!again || again->kind != reply->kind || again->jobs.size() != reply->jobs.size() ||
        again->result.code != reply->result.code || again->result.message != reply->result.message) {
      std::abort();
    }
  }
  return 0;
}
