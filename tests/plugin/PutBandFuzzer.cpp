// Bands of any size at any place on pages of any small size: every write
// must stay inside the page and every read inside the band the driver gave.
// The same bytes, as a pipe stream, also go through the packet reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "intake/PipeProtocol.h"
#include "plugin/PageImage.h"
#include "tests/serialization/PacketReaderCheck.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T Take() {
    T v{};
    const size_t k = n < sizeof(T) ? n : sizeof(T);
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) {
    CheckPacketReader(std::string(reinterpret_cast<const char*>(data), size), {static_cast<size_t>(data[0] % 17) + 1},
                      pipe_protocol::kMaxMessageBody);
  }
  Reader in{data, size};
  DEVMODEW dm{};
  dm.dmPaperWidth = static_cast<int16_t>(in.Take<uint8_t>() * 4);
  dm.dmPaperLength = static_cast<int16_t>(in.Take<uint8_t>() * 4);
  dm.dmPrintQuality = static_cast<int16_t>(in.Take<uint8_t>());
  dm.dmYResolution = static_cast<int16_t>(in.Take<uint8_t>());
  const uint8_t flags = in.Take<uint8_t>();
  dm.dmColor = (flags & 1) ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  dm.dmOrientation = (flags & 2) ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  static CPageImage page;  // one page image across inputs, as in the spooler
  if (!page.Prepare(dm)) return 0;
  while (in.n >= 8) {
    BITMAPINFOHEADER header{};
    header.biWidth = in.Take<int16_t>() % 700;
    header.biHeight = in.Take<int16_t>() % 300;
    header.biBitCount = (in.Take<uint8_t>() & 1) ? 24 : 8;
    IPPARAMS parameters{};
    parameters.ptOffset.x = in.Take<int16_t>();
    parameters.ptOffset.y = in.Take<int16_t>();
    parameters.bBlankBand = in.Take<uint8_t>() & 1;
    std::vector<uint8_t> band;
    if (header.biWidth > 0 && header.biHeight > 0)
      band.assign(static_cast<size_t>((header.biBitCount * header.biWidth + 31) / 32 * 4) * header.biHeight, 0x5A);
    page.PutBand(band.empty() ? nullptr : band.data(), header, parameters);
  }
  page.Finish("");
  return 0;
}
