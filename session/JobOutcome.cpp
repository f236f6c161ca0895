/*
 * Puts a job's outcome into words: a short name for the code, and a log line that opens with the
 * job's id and document and takes its ending from the code.
 */
#include "session/JobOutcome.h"

const char* JobOutcome::CodeName(Code code) {
  switch (code) {
    case Code::kUploaded: return "uploaded";
    case Code::kKept: return "kept";
    case Code::kRefused: return "refused";
    case Code::kCancelled: return "cancelled";
    case Code::kDiscarded: return "discarded";
  }
  // A code without a case reads as refused, so it cannot pass for an upload.
  return "refused";
}

std::string JobOutcome::LogLine() const {
  std::string line = "print job " + id + " '" + document + "': ";
  switch (code) {
    case Code::kUploaded:
      // Only this case names the server's job number; the others give the reason.
      return line + (fromOutbox ? "uploaded from the outbox as server job " : "uploaded as server job ") +
             std::to_string(serverJobId);
    case Code::kKept: return line + "kept in the outbox, not uploaded yet: " + reason;
    case Code::kRefused: return line + "refused, not uploaded: " + reason;
    case Code::kCancelled: return line + "cancelled, not uploaded: " + reason;
    case Code::kDiscarded: return line + "discarded, not uploaded: " + reason;
  }
  return line + reason;
}
