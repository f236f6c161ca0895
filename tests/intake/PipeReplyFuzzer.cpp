// Reads arbitrary bytes as the daemon's reply to each request kind, as the
// plug-in does: a reply taken must be exactly what the daemon would have
// sent for that code and reason, and only EndDoc's outcomes carry one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intake/PipeProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the request kind the bytes answer.
  const uint32_t kind = data[0] % 5;
  const uint8_t* reply = data + 1;
  const size_t n = size - 1;
  pipe_protocol::Reply parsed;
  if (!pipe_protocol::ParseReply(kind, reply, n, parsed)) return 0;
  if (parsed.reason.size() > pipe_protocol::kMaxReasonUnits) std::abort();
  if (!parsed.reason.empty() && (kind != pipe_protocol::kEndDoc || parsed.code == pipe_protocol::kAccepted))
    std::abort();
  const std::vector<uint8_t> again =
      pipe_protocol::BuildReply(CPacketHeader::Load(reply).id, parsed.code, parsed.reason);
  if (again.size() != n || std::memcmp(again.data(), reply, n) != 0) std::abort();
  return 0;
}
