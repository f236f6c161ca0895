#pragma once
// The three fixed messages of malformed or unwritable streams. They are
// thrown as std::runtime_error inside the serialization layer only; the
// record loops (ReadMembers/WriteMembers) catch them and return false.
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

inline constexpr const char kReadStreamException[] = "read stream exception";
inline constexpr const char kWriteStreamException[] = "write stream exception";
inline constexpr const char kMemberSizeException[] = "except member size.\n";

// What a failed read or write keeps when memory ran out or something else broke.
inline constexpr const char kOutOfMemory[] = "out of memory";
inline constexpr const char kUnexpectedStreamError[] = "unexpected stream error";

// The fixed message of a caught exception, as text that outlives it.
inline const char* StreamMessage(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return kOutOfMemory;
  for (const char* fixed : {kReadStreamException, kWriteStreamException, kMemberSizeException}) {
    if (std::strcmp(e.what(), fixed) == 0) return fixed;
  }
  return kUnexpectedStreamError;
}

[[noreturn]] inline void ThrowReadStreamException() { throw std::runtime_error(kReadStreamException); }
[[noreturn]] inline void ThrowWriteStreamException() { throw std::runtime_error(kWriteStreamException); }
[[noreturn]] inline void ThrowMemberSizeException() { throw std::runtime_error(kMemberSizeException); }
