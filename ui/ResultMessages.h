#pragma once
// The one place where a server result code becomes the message shown to
// the user (an id of the string table).
#include <cstdint>

namespace ids {
inline constexpr uint32_t kTitle = 128;             // balloons and task dialogs
inline constexpr uint32_t kLoginFailed = 132;
inline constexpr uint32_t kLogColumns = 138;        // "time\nmessage"
inline constexpr uint32_t kUserDisabled = 178;
inline constexpr uint32_t kWrongPassword = 179;
inline constexpr uint32_t kNoSuchUser = 180;
inline constexpr uint32_t kServerError = 181;
inline constexpr uint32_t kTrayUnavailable = 250;
inline constexpr uint32_t kCancel = 61448;
}  // namespace ids

// 1281 and 1286: 181; 1283: 180; 1284: 178; 1285: 179; anything else: 132.
uint32_t ResultMessageId(uint32_t code);
