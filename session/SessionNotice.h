#pragma once
// SessionNotice: one thing the session core tells or asks the user. The
// window turns it into its texts; the headless daemon into a log line.
// A plain value.
#include <string>

#include "protocol/CommandResult.h"

struct SessionNotice {
  enum class Kind {
    kDocumentStarted,    // document
    kPrintingPage,       // document, number = page from 1
    kJobUploaded,        // document (also a kept job that was sent later)
    kJobNotUploaded,     // document, result = why (server's code or local cause); the outbox is off
    kJobFailed,          // document, reason = what the pipe server found
    kUnreachable,        // the server cannot be reached for a job's login
    kLoginRefused,       // result = the refusal; asked: try again?
    kJobKept,            // document, reason = why it waits in the outbox
    kJobRefusedByServer, // document, result = the server's answer, reason: it stays in the outbox
    kOutboxFull,         // document, reason = the bound that was hit; the job was refused
  };
  Kind kind = Kind::kDocumentStarted;
  std::string document;  // UTF-8
  int number = 0;
  std::string reason;    // UTF-8
  CommandResult result;
};
