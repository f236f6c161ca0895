#pragma once
// CommandResult: what became of one server command. Either the expected
// answer arrived (done), or it says why not: the server's own code, or the
// local cause (not connected, the link went away, timed out, cancelled, a
// local file that could not be read or written, a file transfer that broke
// off). Status() is the status value in the server's numbering: the answer
// code, or the client-side value of a local cause (1281, 8388608,
// 16908288), so that result texts keyed by code keep working.
//
//   const CommandResult result = client.DeleteJob(id, progress);
//   if (!result) Log("delete failed: " + result.Describe());
//
// A plain value; thread safety as for any value.
#include <cstdint>
#include <string>

#include "protocol/ResponseCodes.h"

class CommandResult {
 public:
  enum class Cause {
    kDone,
    kRefused,         // the server answered with another code
    kNotConnected,    // nothing was sent
    kConnectionLost,  // the link ended while waiting
    kTimedOut,
    kCancelled,
    kFileError,       // a local file could not be opened, read or written
    kTransferFailed,  // the file transfer after an accepted request failed
    kOverBound,       // a download over its cap, or one that would leave too little free disk
  };

  CommandResult() = default;
  static CommandResult Done(uint32_t status) { return CommandResult(Cause::kDone, status); }
  static CommandResult Refused(uint32_t status) { return CommandResult(Cause::kRefused, status); }
  static CommandResult Local(Cause cause);
  // The result of a wait for the expected code; connected: whether the link
  // was still up when the wait ended (a 1281 on a dead link is the link's
  // end, not the server's answer).
  static CommandResult FromStatus(uint32_t status, uint32_t expected, bool connected);

  bool Ok() const { return m_cause == Cause::kDone; }
  explicit operator bool() const { return Ok(); }
  Cause GetCause() const { return m_cause; }
  uint32_t Status() const { return m_status; }
  // True when the cause lies with the link rather than with the server's
  // judgement: trying again later may succeed.
  bool IsLinkFailure() const;
  // A short English text: "done", "refused with code 1285", "timed out"...
  std::string Describe() const;

 private:
  CommandResult(Cause cause, uint32_t status) : m_cause(cause), m_status(status) {}

  Cause m_cause = Cause::kNotConnected;
  uint32_t m_status = response::kFailure;
};
