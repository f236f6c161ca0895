#pragma once
// SessionNotice: one thing the session core tells or asks the user. The
// window turns it into its texts; the headless daemon into a log line.
// A plain value.
#include <string>

#include "protocol/CommandResult.h"

struct SessionNotice {
  enum class Kind {
    kDocumentStarted,  // document
    kPrintingPage,     // document, number = page from 1
    kJobUploaded,      // document
    kJobNotUploaded,   // document, result = why (server's code or local cause)
    kJobFailed,        // document, reason = what the pipe server found
    kUnreachable,      // the server cannot be reached for a job's login
    kLoginRefused,     // result = the refusal; asked: try again?
  };
  Kind kind = Kind::kDocumentStarted;
  std::string document;  // UTF-8
  int number = 0;
  std::string reason;    // UTF-8
  CommandResult result;
};
