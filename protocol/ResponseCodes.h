#pragma once
// The response codes of the print management server (the code field of a
// response) and the status values the client produces itself when no
// response could be had. A command succeeds only when the status equals its
// own expected code.
#include <cstdint>

namespace response {

inline constexpr uint32_t kSuccess = 1280;  // nothing to return
inline constexpr uint32_t kFailure = 1281;  // also: not connected, not sent
inline constexpr uint32_t kNoSuchUser = 1283;
inline constexpr uint32_t kUserDisabled = 1284;
inline constexpr uint32_t kWrongPassword = 1285;
inline constexpr uint32_t kServerError = 1286;

inline constexpr uint32_t kUserinfo = 1288;
inline constexpr uint32_t kTerminfo = 1290;
inline constexpr uint32_t kTerminfoTable = 1291;
inline constexpr uint32_t kJobinfo = 1294;
inline constexpr uint32_t kJobinfoTable = 1295;
inline constexpr uint32_t kResStringTable = 1297;
inline constexpr uint32_t kPriceTable = 1299;
inline constexpr uint32_t kGlobaloption = 1300;
inline constexpr uint32_t kUpgradePack = 1307;
inline constexpr uint32_t kTranFlow = 1309;
inline constexpr uint32_t kTranFlowTable = 1310;
inline constexpr uint32_t kExcLog = 1311;
inline constexpr uint32_t kJobsStatisTable = 1313;
inline constexpr uint32_t kJobFlowTable = 1314;
inline constexpr uint32_t kForminfo = 1315;
inline constexpr uint32_t kForminfoTable = 1316;
inline constexpr uint32_t kDocFile = 1322;
inline constexpr uint32_t kExtraValue = 1324;
inline constexpr uint32_t kExtraValueTable = 1325;
inline constexpr uint32_t kFileCreateReply = 4101;
inline constexpr uint32_t kFileOpenReply = 4102;
inline constexpr uint32_t kFileWriteReply = 4103;
inline constexpr uint32_t kFileChunk = 4104;
inline constexpr uint32_t kFindDataReply = 4105;

// Client-side status values.
inline constexpr uint32_t kCancelled = 0x800000;
inline constexpr uint32_t kTimedOut = 0x1020000;
// Local: the answer announced a body longer than the client takes.
inline constexpr uint32_t kTooLong = 0x1030000;

// True for the codes whose packets carry a body to decode.
constexpr bool HasBody(uint32_t code) {
  switch (code) {
    case kUserinfo: case kTerminfo: case kTerminfoTable: case kJobinfo: case kJobinfoTable:
    case kResStringTable: case kPriceTable: case kGlobaloption: case kUpgradePack: case kTranFlow:
    case kTranFlowTable: case kExcLog: case kJobsStatisTable: case kJobFlowTable: case kForminfo:
    case kForminfoTable: case kDocFile: case kExtraValue: case kExtraValueTable:
    case kFileCreateReply: case kFileOpenReply: case kFileWriteReply: case kFileChunk:
    case kFindDataReply:
      return true;
    default:
      return false;
  }
}

}  // namespace response
