/*
 * Turns a CUPS raster page header and the job's option string into a DEVMODE. Parse settles the
 * options first, asking the queue's PPD only where the job is silent. BuildJobDevmode then
 * combines them with the header: paper comes from a table of known sizes or, failing that, from
 * the measured dimensions. Values bound for 16-bit fields are clamped, and names are cut to their
 * fixed arrays.
 */
#include "tools/rastertovexa/JobDevmode.h"
#include "tools/rastertovexa/RasterHeaderFields.h"

#include <cups/cups.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "intake/PipeProtocol.h"

namespace {

// Both units are stored because converting whole points would be slightly off: 595 points give
// 2099 tenths of a millimetre, where A4 is 2100.
struct KnownPaper {
  const char* name;
  int16_t code;
  int16_t width;   // tenths of a millimetre
  int16_t length;  // tenths of a millimetre
  double widthPt;
  double lengthPt;
};

// The queue's sizes; the PPD names them NAME.Fullbleed (no margins).
constexpr KnownPaper kPapers[] = {
    {"A4", DMPAPER_A4, 2100, 2970, 595, 842},
    {"A3", DMPAPER_A3, 2970, 4200, 842, 1191},
    {"A5", DMPAPER_A5, 1480, 2100, 420, 595},
    {"B5", DMPAPER_B5, 1820, 2570, 516, 729},
    {"Letter", DMPAPER_LETTER, 2159, 2794, 612, 792},
    {"Legal", DMPAPER_LEGAL, 2159, 3556, 612, 1008},
};

constexpr char kFullbleed[] = ".Fullbleed";

// The size name without the borderless suffix.
std::string BaseSizeName(const char* name) {
  // The length is capped at the header field's size, so a name that fills it without a terminating
  // zero is not read past its end.
  std::string n(name, strnlen(name, sizeof(cups_page_header2_t::cupsPageSizeName)));
  const size_t suffix = sizeof(kFullbleed) - 1;
  // "A4.Fullbleed" becomes "A4". The suffix is compared without regard to case, and a name that is
  // nothing but the suffix stays as it is.
  if (n.size() > suffix && strcasecmp(n.c_str() + n.size() - suffix, kFullbleed) == 0) n.resize(n.size() - suffix);
  return n;
}

// The name goes first, the dimensions second, also when a name is given but unknown. A page of
// 595.28 by 841.89 points is within 2 points of A4 on both sides. Null means a custom size.
const KnownPaper* FindPaper(const cups_page_header2_t& h) {
  const std::string name = BaseSizeName(h.cupsPageSizeName);
  for (const KnownPaper& p : kPapers)
    if (strcasecmp(name.c_str(), p.name) == 0) return &p;
  // Without a size name the dimensions decide, to the nearest couple of points.
  for (const KnownPaper& p : kPapers)
    if (std::fabs(h.cupsPageSize[0] - p.widthPt) < 2 && std::fabs(h.cupsPageSize[1] - p.lengthPt) < 2) return &p;
  return nullptr;
}

// An inch has 72 points and 254 tenths of a millimetre, so 612 points give 2159. The result is
// held within 0 to 32767 to fit the field.
int16_t TenthsOfMillimetre(double points) {
  const double v = std::lround(points * 254.0 / 72.0);
  return static_cast<int16_t>(v > 32767 ? 32767 : v < 0 ? 0 : v);
}

int16_t Clamp16(long v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < 0 ? 0 : v); }

// units counts the terminating zero as well: an array of 32 takes at most 31 code units of text.
void StoreName(char16_t* out, size_t units, const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  const size_t n = text.size() < units - 1 ? text.size() : units - 1;
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
}

bool IsColour(const cups_page_header2_t& h) {
  const uint32_t space = RawField(h.cupsColorSpace);
  return space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB;
}

// The value of "*DefaultNAME: value" in a PPD, or empty.
std::string PpdDefault(const char* ppdPath, const std::string& name) {
  if (!ppdPath || !*ppdPath) return {};
  std::ifstream ppd(ppdPath);
  const std::string key = "*Default" + name + ":";
  for (std::string line; std::getline(ppd, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t start = line.find_first_not_of(" \t", key.size());
    if (start == std::string::npos) return {};
    const size_t end = line.find_last_not_of(" \t\r");
    return line.substr(start, end - start + 1);
  }
  return {};
}

}  // namespace

CJobOptions CJobOptions::Parse(const char* options, int copies, const char* printer, const char* ppdPath) {
  CJobOptions result;
  result.copies = copies > 0 ? copies : 1;
  result.printer = printer ? printer : "";
  cups_option_t* parsed = nullptr;
  const int count = cupsParseOptions(options ? options : "", 0, &parsed);
  if (cupsGetOption("landscape", count, parsed)) result.landscape = true;
  if (const char* o = cupsGetOption("orientation-requested", count, parsed)) {
    const int value = std::atoi(o);
    // This option overrides "landscape" when both are present: 4 and 5 mean landscape, 5 the
    // reverse one, and other values go back to portrait.
    result.landscape = value == 4 || value == 5;
    result.reverseLandscape = value == 5;
  }
  const char* speed = cupsGetOption("VexaPngSpeed", count, parsed);
  // A speed set by the job wins even when it is not "Fast"; the PPD is opened only when the job
  // names none. The comparison is case-sensitive.
  result.fastPng = speed ? std::strcmp(speed, "Fast") == 0 : PpdDefault(ppdPath, "VexaPngSpeed") == "Fast";
  // The option values point into this array, so it is freed only after the last one has been used.
  cupsFreeOptions(count, parsed);
  return result;
}

DEVMODEW BuildJobDevmode(const cups_page_header2_t& h, const CJobOptions& options) {
  DEVMODEW dm{};
  StoreName(dm.dmDeviceName, 32, options.printer);
  dm.dmSpecVersion = 0x0401;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_PRINTQUALITY |
                DM_COLOR | DM_DUPLEX | DM_YRESOLUTION | DM_FORMNAME;
  dm.dmOrientation = options.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  if (const KnownPaper* paper = FindPaper(h)) {
    dm.dmPaperSize = paper->code;
    dm.dmPaperWidth = paper->width;
    dm.dmPaperLength = paper->length;
    StoreName(dm.dmFormName, 32, paper->name);
  } else {
    dm.dmPaperSize = DMPAPER_USER;
    // cupsPageSize holds fractions of a point and is preferred; the whole-number PageSize stands
    // in when it is zero.
    dm.dmPaperWidth = TenthsOfMillimetre(h.cupsPageSize[0] > 0 ? h.cupsPageSize[0] : h.PageSize[0]);
    dm.dmPaperLength = TenthsOfMillimetre(h.cupsPageSize[1] > 0 ? h.cupsPageSize[1] : h.PageSize[1]);
    StoreName(dm.dmFormName, 32, BaseSizeName(h.cupsPageSizeName));
  }
  dm.dmScale = 100;
  // Copies arrive in the page header when the queue lets the driver make them.
  dm.dmCopies = Clamp16(h.NumCopies > 0 ? static_cast<long>(h.NumCopies) : options.copies);
  dm.dmPrintQuality = Clamp16(static_cast<long>(h.HWResolution[0]));
  dm.dmYResolution = Clamp16(static_cast<long>(h.HWResolution[1]));
  dm.dmColor = IsColour(h) ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  // Tumble matters only with duplex on: it selects the short-edge flip (DMDUP_HORIZONTAL), and
  // without it pages flip on the long edge.
  dm.dmDuplex = RawField(h.Duplex) == 0 ? DMDUP_SIMPLEX : RawField(h.Tumble) != 0 ? DMDUP_HORIZONTAL : DMDUP_VERTICAL;
  dm.dmCollate = 0;
  return dm;
}
