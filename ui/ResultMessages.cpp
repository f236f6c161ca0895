/*
 * Turns a server result code into a string table id; two codes share the server error text, and
 * unlisted codes read as a failed login.
 */
#include "ui/ResultMessages.h"

#include "protocol/ResponseCodes.h"

uint32_t ResultMessageId(uint32_t code) {
  switch (code) {
    case response::kFailure:
    case response::kServerError:
      return ids::kServerError;
    case response::kNoSuchUser:
      return ids::kNoSuchUser;
    case response::kUserDisabled:
      return ids::kUserDisabled;
    case response::kWrongPassword:
      return ids::kWrongPassword;
    default:
      return ids::kLoginFailed;
  }
}
