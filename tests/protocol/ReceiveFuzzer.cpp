// Arbitrary byte streams into the receive reassembly and delivery, with
// requests of several kinds waiting: nothing may crash, hang or allocate a
// damaged length's claim.
#include <cstddef>
#include <cstdint>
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
#include "tests/protocol/ReceiveFeeder.h"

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
  CDownloadOutput chunkOut(file);
  // Sequences 2 to 6, which a fuzzer finds quickly in the id field.
  CPendingRequest r1(table, &userOut, response::kUserinfo);
  CPendingRequest r2(table, &optionsOut, response::kGlobaloption);
  CPendingRequest r3(table, &jobsOut, response::kJobinfoTable);
  CPendingRequest r4(table, &terminalsOut, response::kTerminfoTable);
  CPendingRequest r5(table, &chunkOut, response::kFileChunk);
  CReceiveFeeder feeder(table);
  feeder.Feed(std::string(reinterpret_cast<const char*>(data + 1), size - 1), pieces);
  return 0;
}
