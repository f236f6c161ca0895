/*
 * Turns the status a wait ended with into a cause and a stored number. FromStatus sorts the status
 * and passes client-side values to Local, which picks the number to keep; IsLinkFailure and
 * Describe then go by the cause, and only a refusal's text quotes the number.
 */
#include "protocol/CommandResult.h"

CommandResult CommandResult::Local(Cause cause) {
  switch (cause) {
    case Cause::kTimedOut: return CommandResult(cause, response::kTimedOut);
    case Cause::kCancelled: return CommandResult(cause, response::kCancelled);
    // These causes share one number, so a lost connection and a file error differ in GetCause(),
    // not in Status().
    default: return CommandResult(cause, response::kFailure);
  }
}

CommandResult CommandResult::FromStatus(uint32_t status, uint32_t expected, bool connected) {
  // Tested first, so the expected code counts as done even when the link has dropped since.
  if (status == expected) return Done(status);
  switch (status) {
    case response::kTimedOut: return Local(Cause::kTimedOut);
    case response::kCancelled: return Local(Cause::kCancelled);
    case response::kTooLong: return Local(Cause::kOverBound);
    case response::kFailure:
      if (!connected) return Local(Cause::kConnectionLost);
      return Refused(status);
    default: return Refused(status);
  }
}

bool CommandResult::IsLinkFailure() const {
  switch (m_cause) {
    case Cause::kNotConnected:
    case Cause::kConnectionLost:
    case Cause::kTimedOut:
    case Cause::kTransferFailed: return true;
    default: return false;
  }
}

std::string CommandResult::Describe() const {
  switch (m_cause) {
    case Cause::kDone: return "done";
    case Cause::kRefused: return "refused with code " + std::to_string(m_status);
    case Cause::kNotConnected: return "not connected";
    case Cause::kConnectionLost: return "the connection was lost";
    case Cause::kTimedOut: return "timed out";
    case Cause::kCancelled: return "cancelled";
    case Cause::kFileError: return "local file error";
    case Cause::kTransferFailed: return "the file transfer failed";
    case Cause::kOverBound: return "the download is larger than this computer accepts or has room for";
  }
  return "unknown";
}
