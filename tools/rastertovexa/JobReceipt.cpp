/*
 * Writes a job's outcome as one fixed text line and folds such lines back into a single outcome.
 * Writer and parser share one word table, so a line counts only if ReceiptLine could have produced
 * it. ReadReceipts gathers the input to its end before parsing, and BackendExitCode maps the
 * result for CUPS.
 */
#include "tools/rastertovexa/JobReceipt.h"

#include <cups/backend.h>
#include <errno.h>
#include <unistd.h>

namespace {

constexpr char kPrefix[] = "vexa-receipt: ";

struct Word {
  JobOutcome outcome;
  const char* text;
};
constexpr Word kWords[] = {
    {JobOutcome::kDone, "done"},
    {JobOutcome::kNoDaemon, "no-daemon"},
    {JobOutcome::kFailed, "failed"},
};

}  // namespace

std::string ReceiptLine(JobOutcome outcome) {
  for (const Word& w : kWords)
    if (w.outcome == outcome) return std::string(kPrefix) + w.text + "\n";
  return std::string(kPrefix) + "failed\n";
}

bool WriteReceipt(std::FILE* out, JobOutcome outcome) {
  const std::string line = ReceiptLine(outcome);
  // fwrite may only fill the stdio buffer; a closed pipe can first show at the flush.
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}

JobOutcome ParseReceipts(const std::string& text) {
  if (text.empty()) return JobOutcome::kFailed;
  JobOutcome result = JobOutcome::kDone;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // A line without its newline was cut short and fails, even if its word is complete.
    if (end == std::string::npos) return JobOutcome::kFailed;
    const std::string line = text.substr(at, end + 1 - at);
    at = end + 1;
    const Word* word = nullptr;
    for (const Word& w : kWords)
      if (line == ReceiptLine(w.outcome)) word = &w;
    if (!word || word->outcome == JobOutcome::kFailed) return JobOutcome::kFailed;
    // Remembered, not returned, since a later line may still fail: no-daemon then done gives
    // kNoDaemon, no-daemon then failed gives kFailed.
    if (word->outcome == JobOutcome::kNoDaemon) result = JobOutcome::kNoDaemon;
  }
  return result;
}

JobOutcome ReadReceipts(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return JobOutcome::kFailed;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxReceiptBytes) return JobOutcome::kFailed;
  }
  return ParseReceipts(text);
}

int BackendExitCode(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kDone:
      return CUPS_BACKEND_OK;
    case JobOutcome::kNoDaemon:
      return CUPS_BACKEND_HOLD;
    case JobOutcome::kFailed:
      break;
  }
  return CUPS_BACKEND_FAILED;
}
