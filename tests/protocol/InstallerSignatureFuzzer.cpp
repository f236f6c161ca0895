// Arbitrary bytes as a downloaded installer file, checked against the
// publisher certificate of the fuzz run (FuzzPublisher.pem; its key was
// dropped once the seeds were signed). Whatever the file holds, the check
// never writes more than the file's bytes (the caller discards what it
// wrote unless it verified), a verified installer is shorter than its
// signed file, and a file over the size bound is refused as too large. The input's last byte is not part of the file: when
// odd, it sets the bound one byte short of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/UniqueFd.h"
#include "protocol/InstallerSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool cutBound = (data[size - 1] & 1) != 0;
  --size;
  platform::UniqueFd file(::memfd_create("installer", MFD_CLOEXEC));
  if (!file.IsValid() || ::write(file.Get(), data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
  const uint64_t bound = cutBound ? size - 1 : kMaxInstallerBytes;

  std::ostringstream written;
  const SignatureCheck result = VerifyInstallerSignature(path, VEXA_FUZZ_PUBLISHER, written, bound);
  const std::string content = written.str();
  if (content.size() > size) std::abort();
  if (cutBound && size > 0 && result != SignatureCheck::kTooLarge) std::abort();
  if (!cutBound && result == SignatureCheck::kTooLarge) std::abort();
  if (result == SignatureCheck::kVerified && content.size() >= size) std::abort();
  return 0;
}
