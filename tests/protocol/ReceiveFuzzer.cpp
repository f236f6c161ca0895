// Arbitrary byte streams into the receive reassembly and delivery, with
// requests of several kinds waiting: nothing may crash, hang or allocate a
// damaged length's claim.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/DownloadOutput.h"
#include "protocol/PendingRequest.h"
#include "protocol/ResponseCodes.h"
#include "records/Globaloption.h"
#include "records/Jobinfo.h"
#include "records/Terminfo.h"
#include "records/Userinfo.h"
#include "serialization/DataTable.h"
#include "serialization/Packet.h"
#include "tests/protocol/ReceiveFeeder.h"
#include "tests/serialization/PacketReaderCheck.h"

namespace {

// With the top bit of the first byte set, the rest is read as segments
// (code choice, id choice, 16-bit length, body) that become packets with
// sound headers, so that the fuzzer reaches the decoders behind the crc.
std::string Framed(const uint8_t* data, size_t size) {
  static constexpr uint32_t kCodes[] = {response::kSuccess,      response::kUserinfo,     response::kGlobaloption,
                                        response::kJobinfoTable, response::kTerminfoTable, response::kFileChunk,
                                        response::kFailure,      response::kFileCreateReply};
  std::string out;
  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t codeChoice = data[at];
    const uint32_t id = 2 + data[at + 1] % 6;
    const size_t length = std::min<size_t>(data[at + 2] | data[at + 3] << 8, size - at - 4);
    at += 4;
    if (codeChoice == 0xFF) {  // raw bytes between packets
      out.append(reinterpret_cast<const char*>(data + at), length);
    } else {
      CDataBuffer packet;
      BeginPacket(packet, kCodes[codeChoice % (sizeof(kCodes) / sizeof(kCodes[0]))]);
      uint8_t* p = packet.SetLength(static_cast<uint32_t>(16 + length));
      std::memcpy(p + 16, data + at, length);
      SealPacket(packet, id);
      out.append(reinterpret_cast<const char*>(packet.GetData()), packet.GetLength());
    }
    at += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks how the network cuts the stream.
  const std::vector<size_t> pieces = {static_cast<size_t>(data[0] % 17) + 1, 1u << 20, 3};
  CPendingRequestTable table;
  CUserinfo user;
  CGlobaloption options;
  CDataTable<CJobinfo> jobs;
  CDataTable<CTerminfo> terminals;
  std::ostringstream file;
  CRecordOutput<CUserinfo> userOut(user);
  CRecordOutput<CGlobaloption> optionsOut(options);
  CRecordOutput<CDataTable<CJobinfo>> jobsOut(jobs);
  CRecordOutput<CDataTable<CTerminfo>> terminalsOut(terminals);
  CDownloadOutput chunkOut(file, 1u << 16);
  // Sequences 2 to 6, which a fuzzer finds quickly in the id field.
  CPendingRequest r1(table, &userOut, response::kUserinfo);
  CPendingRequest r2(table, &optionsOut, response::kGlobaloption);
  CPendingRequest r3(table, &jobsOut, response::kJobinfoTable);
  CPendingRequest r4(table, &terminalsOut, response::kTerminfoTable);
  CPendingRequest r5(table, &chunkOut, response::kFileChunk);
  CReceiveFeeder feeder(table);
  const std::string stream = (data[0] & 0x80) ? Framed(data + 1, size - 1)
                                               : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  feeder.Feed(stream, pieces);
  CheckPacketReader(stream, pieces, CPendingRequestTable::kMaxBodyLength);
  return 0;
}
