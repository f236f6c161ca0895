#pragma once
// The command codes of the print management server: the code field of every
// request packet. Session commands first, then the file-transfer commands.
#include <cstdint>

namespace command {

inline constexpr uint32_t kLogin = 256;
inline constexpr uint32_t kUpdateUser = 257;
inline constexpr uint32_t kQueryStatistics = 258;
inline constexpr uint32_t kUploadJob = 1025;
inline constexpr uint32_t kReprintJob = 1026;
inline constexpr uint32_t kDownloadJob = 1027;
inline constexpr uint32_t kQueryJobs = 1028;
inline constexpr uint32_t kDeleteJob = 1029;
inline constexpr uint32_t kQueryPrices = 1031;
inline constexpr uint32_t kQueryGlobalOptions = 1033;
inline constexpr uint32_t kQueryTerminals = 1035;
inline constexpr uint32_t kCheckUpgrade = 1037;
inline constexpr uint32_t kDownloadUpgrade = 1038;
inline constexpr uint32_t kQueryFlows = 1043;

inline constexpr uint32_t kFileCreate = 4096;
inline constexpr uint32_t kFileOpen = 4097;
inline constexpr uint32_t kFileWrite = 4098;
inline constexpr uint32_t kFileRead = 4099;
inline constexpr uint32_t kFileClose = 4106;

}  // namespace command
