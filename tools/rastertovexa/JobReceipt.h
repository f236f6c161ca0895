#pragma once
// The filter's word to the queue's backend. CUPS decides a job's fate from
// its backend's exit code (hold, abort by the queue's error policy, done),
// not from a filter's; so the filter ends its output with one receipt line
// saying how the capture went, and the backend `vexa` turns it into its exit
// code. A job of several files runs one filter per file and one backend for
// all: the backend reads one receipt per file. No receipt, or anything else
// than receipts, counts as a failure; one failed document fails the job,
// else one without a daemon holds it.
//
//   filter:  WriteReceipt(stdout, JobOutcome::kNoDaemon)
//   backend: return BackendExitCode(ReadReceipts(0));
//
// Pure functions over descriptors; any thread.
#include <cstdio>
#include <string>

enum class JobOutcome {
  kDone,      // the daemon took the whole document
  kNoDaemon,  // no daemon of the job's owner: hold the job for a restart
  kFailed,    // nothing, or not all of it, was passed on
};

// Larger input is no set of receipts of ours (the bound keeps a stray
// stream from being read into memory); it is room for a thousand files.
inline constexpr size_t kMaxReceiptBytes = 32768;

std::string ReceiptLine(JobOutcome outcome);
// False when the line could not be written and flushed.
bool WriteReceipt(std::FILE* out, JobOutcome outcome);
// Reads fd to its end (at most kMaxReceiptBytes) and parses the receipts.
JobOutcome ReadReceipts(int fd);
JobOutcome ParseReceipts(const std::string& text);
// CUPS_BACKEND_OK, CUPS_BACKEND_HOLD or CUPS_BACKEND_FAILED.
int BackendExitCode(JobOutcome outcome);
