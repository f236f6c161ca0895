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
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}

JobOutcome ParseReceipt(const std::string& text) {
  for (const Word& w : kWords)
    if (text == ReceiptLine(w.outcome)) return w.outcome;
  return JobOutcome::kFailed;
}

JobOutcome ReadReceipt(int fd) {
  std::string text;
  char buffer[kMaxReceiptBytes + 1];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return JobOutcome::kFailed;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxReceiptBytes) return JobOutcome::kFailed;
  }
  return ParseReceipt(text);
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
