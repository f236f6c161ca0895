// Arbitrary job options (argv[5] of the filter), queue PPD and page header
// into the job's DEVMODE. The input is split at its first two NUL bytes:
// options, then the PPD's text (read through a path, as the filter reads
// $PPD), then the bytes of a page header. Whatever they hold, the DEVMODE's
// names stay terminated inside their fields, copies stay at least 1, and
// an orientation is one the driver knows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"
#include "tools/rastertovexa/JobDevmode.h"

namespace {

std::string_view Field(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

void RequireTerminated(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units; ++i)
    if (text[i] == 0) return;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string options(Field(rest));
  const std::string_view ppdText = Field(rest);
  const std::string_view headerBytes = rest;

  platform::UniqueFd ppd(::memfd_create("ppd", MFD_CLOEXEC));
  if (!ppd.IsValid() || ::write(ppd.Get(), ppdText.data(), ppdText.size()) != static_cast<ssize_t>(ppdText.size()))
    std::abort();
  const std::string ppdPath = "/proc/self/fd/" + std::to_string(ppd.Get());

  // The printer's name is the options' text too: it only has to fit.
  const int copies = options.empty() ? 0 : static_cast<signed char>(options[0]);
  const CJobOptions parsed = CJobOptions::Parse(options.c_str(), copies, options.c_str(), ppdPath.c_str());
  if (parsed.copies < 1 || (parsed.reverseLandscape && !parsed.landscape)) std::abort();

  cups_page_header2_t header;
  std::memset(&header, 0, sizeof(header));
  if (!headerBytes.empty()) {
    std::memcpy(&header, headerBytes.data(), headerBytes.size() < sizeof(header) ? headerBytes.size() : sizeof(header));
  }
  const DEVMODEW dm = BuildJobDevmode(header, parsed);
  RequireTerminated(dm.dmDeviceName, 32);
  RequireTerminated(dm.dmFormName, 32);
  if (dm.dmCopies < 1 || dm.dmSize != sizeof(DEVMODEW)) std::abort();
  if (dm.dmOrientation != DMORIENT_PORTRAIT && dm.dmOrientation != DMORIENT_LANDSCAPE) std::abort();
  if (dm.dmPaperWidth < 0 || dm.dmPaperLength < 0 || dm.dmPrintQuality < 0 || dm.dmYResolution < 0) std::abort();
  return 0;
}
