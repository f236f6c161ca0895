// vexa: the backend of the virtual printer's queue (device URI "vexa:/").
// There is no device: rastertovexa hands every page to the job owner's
// VexaPrintDaemon itself. The backend only reads the filter's receipts and
// answers with the exit code that lets CUPS do the right thing: done, hold
// the job while no daemon runs (so the user can restart it once it does),
// or fail it under the queue's error policy.
//
//   vexa                                  lists the device, for lpinfo
//   vexa job-id user title copies options     receipts on standard input
//
// Only the queue's filter may speak to it. cupsd gives a raw document (lp -o
// raw) to the backend as it is, as a file argument or on the input it shares
// with the filter's receipts, and a user's bytes must never count as a
// receipt: a file argument, a job whose content type says raw, or receipts
// that do not match the job's documents (JobDocuments.h) fail the job.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/rastertovexa/JobDocuments.h"
#include "tools/rastertovexa/JobReceipt.h"

namespace {

// What cupsd says about the job's first document: its type and what the
// last filter makes of it. Anything else than raster for our filter did not
// pass through it.
const char* RawReason(int argc) {
  if (argc == 7) return "the document came to the backend without the queue's filter";
  const char* type = std::getenv("CONTENT_TYPE");
  if (type && (std::strcmp(type, "application/vnd.cups-raw") == 0 || std::strcmp(type, "application/octet-stream") == 0))
    return "the document is raw data";
  const char* final = std::getenv("FINAL_CONTENT_TYPE");
  if (!final || std::strcmp(final, "application/vnd.cups-raster") != 0)
    return "the document does not go through the queue's filter (no raster)";
  return nullptr;
}

// Standard input to its end, at most kMaxReceiptBytes; false when it could
// not be read or is longer.
bool ReadInput(std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxReceiptBytes) return false;
  }
}

int Refuse(const std::string& why) {
  std::fprintf(stderr, "ERROR: job refused, %s; VexaPrint takes no raw jobs (lp -o raw), print the document as it is\n",
               why.c_str());
  return BackendExitCode(JobOutcome::kFailed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::puts("direct vexa:/ \"VexaPrint\" \"VexaPrint virtual printer\" \"MFG:Vexa;MDL:VexaPrint;\" \"\"");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options\n", argv[0]);
    return 1;
  }
  if (const char* raw = RawReason(argc)) return Refuse(raw);

  std::string receipts;
  JobOutcome outcome = ReadInput(receipts) ? ParseReceipts(receipts) : JobOutcome::kFailed;
  if (outcome != JobOutcome::kFailed) {
    const char* spool = std::getenv("CUPS_REQUESTROOT");
    const CJobDocuments documents(spool ? spool : "", std::strtoul(argv[1], nullptr, 10));
    if (const std::string why = documents.Unconverted(receipts); !why.empty()) return Refuse(why);
  }
  const char* said = outcome == JobOutcome::kDone       ? "the document was passed on"
                     : outcome == JobOutcome::kNoDaemon ? "held until the user's VexaPrintDaemon runs"
                                                        : "the document was not passed on";
  std::fprintf(stderr, "DEBUG: vexa backend: %s\n", said);
  return BackendExitCode(outcome);
}
