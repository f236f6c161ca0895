// Arbitrary bytes as what the backend reads on its standard input: read
// through a descriptor as the backend reads it, and parsed. A job counts
// as done only when the input is nothing but the filter's "done" receipts,
// as held only when it is nothing but "done" and "no-daemon" receipts with
// at least one of the latter; everything else fails it. More than the bound
// fails it unread.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"
#include "tools/rastertovexa/JobReceipt.h"

namespace {

// The outcome the receipts say, decided line by line without the parser.
JobOutcome Expected(std::string_view text) {
  const std::string done = ReceiptLine(JobOutcome::kDone);
  const std::string held = ReceiptLine(JobOutcome::kNoDaemon);
  if (text.empty()) return JobOutcome::kFailed;
  bool anyHeld = false;
  while (!text.empty()) {
    if (text.substr(0, done.size()) == done) {
      text.remove_prefix(done.size());
    } else if (text.substr(0, held.size()) == held) {
      text.remove_prefix(held.size());
      anyHeld = true;
    } else {
      return JobOutcome::kFailed;
    }
  }
  return anyHeld ? JobOutcome::kNoDaemon : JobOutcome::kDone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const JobOutcome parsed = ParseReceipts(std::string(text));
  if (parsed != Expected(text)) std::abort();

  platform::UniqueFd in(::memfd_create("receipts", MFD_CLOEXEC));
  if (!in.IsValid() || ::write(in.Get(), data, size) != static_cast<ssize_t>(size) ||
      ::lseek(in.Get(), 0, SEEK_SET) != 0)
    std::abort();
  const JobOutcome read = ReadReceipts(in.Get());
  if (read != (size > kMaxReceiptBytes ? JobOutcome::kFailed : parsed)) std::abort();
  return 0;
}
