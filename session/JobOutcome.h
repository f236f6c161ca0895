#pragma once
// JobOutcome: how one print job ended, written once to the system log with
// the job's document name and id, and handed to the session's observer.
// A plain value.
#include <cstdint>
#include <string>

#include "protocol/CommandResult.h"

struct JobOutcome {
  enum class Code {
    kUploaded,        // the server holds the job (serverJobId)
    kJobFailed,       // the pipe server could not store a page or the ticket
    kUnreachable,     // no connection to the server for the login
    kLoginCancelled,  // nobody logged in
    kUploadFailed,    // result says why: the server's code or the local cause
    kShutDown,        // the program ended before the upload
  };
  Code code = Code::kUploadFailed;
  std::string id;        // local job id: the package's name
  std::string document;  // UTF-8
  int32_t serverJobId = 0;
  CommandResult result;
  std::string reason;  // English, for the log: what went wrong

  bool Uploaded() const { return code == Code::kUploaded; }
  // "job <id> '<document>': uploaded as job 17" / "...: not uploaded: <reason>"
  std::string LogLine() const;
};
