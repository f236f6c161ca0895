#pragma once
// JobOutcome: how one print job ended, written once to the system log with
// the job's document name and id, and handed to the session's observer. A
// job kept in the outbox has a second, later outcome when it is finally
// uploaded, refused by the server or deleted (fromOutbox set).
// A plain value.
#include <cstdint>
#include <string>

#include "protocol/CommandResult.h"

struct JobOutcome {
  enum class Code {
    kUploaded,   // the server holds the job (serverJobId)
    kKept,       // in the user's outbox, sent when it can be (reason: why not now)
    kRefused,    // not taken (a failed page or ticket, a bound, the outbox off), or refused by
                 // the server while it stays kept (reason; result: the server's answer)
    kCancelled,  // nobody logged in for it (the outbox is off)
    kDiscarded,  // a kept job the user deleted (reason)
  };
  Code code = Code::kRefused;
  std::string id;        // local job id: the package's name without ".zip"
  std::string document;  // UTF-8
  uint32_t pages = 0;
  int32_t serverJobId = 0;
  CommandResult result;
  std::string reason;    // English, for the log: why it was not uploaded
  bool fromOutbox = false;
  // The job is in the outbox after this outcome: kept, or refused by the
  // server and kept for the user to send again or delete.
  bool inOutbox = false;

  bool Uploaded() const { return code == Code::kUploaded; }
  // "print job <id> '<document>': uploaded as server job 17" /
  // "...: kept in the outbox: <reason>" / "...: refused: <reason>" ...
  std::string LogLine() const;
  // "uploaded", "kept", "refused", "cancelled", "discarded".
  static const char* CodeName(Code code);
};
