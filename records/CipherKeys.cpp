/*
 * Keeps one process-wide cipher byte and its frozen flag under a single mutex, so a change and the
 * freeze cannot interleave.
 */
#include "records/CipherKeys.h"

#include <mutex>

namespace {

std::mutex g_lock;
uint8_t g_loginPasswordByte = kDefaultLoginPasswordCipherByte;
bool g_frozen = false;

}  // namespace

// Reading leaves the byte changeable; only FreezeLoginPasswordCipherByte fixes it.
uint8_t GetLoginPasswordCipherByte() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_loginPasswordByte;
}

bool SetLoginPasswordCipherByte(uint8_t value) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Once frozen, setting the byte already in force still succeeds.
  if (value == 0 || (g_frozen && value != g_loginPasswordByte)) return false;
  g_loginPasswordByte = value;
  return true;
}

uint8_t FreezeLoginPasswordCipherByte() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_frozen = true;
  return g_loginPasswordByte;
}
