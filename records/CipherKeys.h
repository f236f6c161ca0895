#pragma once
// The cipher bytes of enciphered members: the one place that holds them.
//
// The login password's byte is a key shared with the server, so a site may
// configure it (the Network settings). The settings set it once at start
// and the login request's member table reads it when it is first built;
// from then on the value is frozen, because a table never changes.
//
//   if (!SetLoginPasswordCipherByte(fromSettings)) log("too late: key in use");
//
// Thread safety: all functions may be called from any thread.
#include <cstdint>

// The value used unless a setting says otherwise.
inline constexpr uint8_t kDefaultLoginPasswordCipherByte = 0xA7;

// The byte in force. The first call from the login request's table freezes it.
uint8_t GetLoginPasswordCipherByte();
// Takes the byte for the login password. False when the value is 0 (which
// would send the password in clear) or when the table already uses the
// previous value; nothing changes then.
bool SetLoginPasswordCipherByte(uint8_t value);
// Called by the login request's table when it is built.
uint8_t FreezeLoginPasswordCipherByte();
