#pragma once
// The three fixed messages of malformed or unwritable streams. They are
// thrown as std::runtime_error inside the serialization layer only; the
// record loops (ReadMembers/WriteMembers) catch them and return false.
#include <stdexcept>

inline constexpr const char kReadStreamException[] = "read stream exception";
inline constexpr const char kWriteStreamException[] = "write stream exception";
inline constexpr const char kMemberSizeException[] = "except member size.\n";

[[noreturn]] inline void ThrowReadStreamException() { throw std::runtime_error(kReadStreamException); }
[[noreturn]] inline void ThrowWriteStreamException() { throw std::runtime_error(kWriteStreamException); }
[[noreturn]] inline void ThrowMemberSizeException() { throw std::runtime_error(kMemberSizeException); }
