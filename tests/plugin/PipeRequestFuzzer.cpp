// Any bytes as a pipe request: parsing never reads past the message, and a
// request it accepts has a sealed header, a known code and a body long enough.
// The same bytes as a stream go through the packet reader, cut as the input
// says, with the bound both pipe ends use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "intake/PipeProtocol.h"
#include "tests/serialization/PacketReaderCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Half of the inputs get a valid crc, so that the body checks are reached.
  std::vector<uint8_t> message(data, data + size);
  if (size >= CPacketHeader::kSize && (size & 1)) {
    CPacketHeader h = CPacketHeader::Load(message.data());
    h.length = static_cast<uint32_t>(size - CPacketHeader::kSize);
    h.Seal();
    h.Store(message.data());
  }
  pipe_protocol::Request r;
  if (pipe_protocol::ParseRequest(message.data(), message.size(), r)) {
    if (!r.header.IsSealed() || pipe_protocol::BodySize(r.header.code) == 0 ||
        message.size() < CPacketHeader::kSize + pipe_protocol::BodySize(r.header.code) ||
        r.text.size() >= pipe_protocol::kTextUnits)
      std::abort();
  }
  if (size > 0) {
    CheckPacketReader(std::string(message.begin(), message.end()), {static_cast<size_t>(data[0] % 17) + 1, 1u << 20},
                      pipe_protocol::kMaxMessageBody);
  }
  return 0;
}
