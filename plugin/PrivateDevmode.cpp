#include "plugin/PrivateDevmode.h"

#include <algorithm>
#include <cstring>

void SetDefaultOemDevmode(COemDevmode& out) {
  out.header.dwSize = kOemDevmodeSize;
  out.header.dwSignature = kOemSignature;
  out.header.dwVersion = kOemVersion;
  out.reserved = 0;
}

bool ConvertOemDevmode(const COemDevmode* in, COemDevmode* out) {
  if (!in || !out) return false;
  if (in->header.dwSignature == out->header.dwSignature) {
    out->reserved = 0;
    // The sizes come from the device modes themselves; neither section can be
    // longer than the 16 bytes the driver was told to reserve for us.
    const size_t n = std::min<size_t>({in->header.dwSize, out->header.dwSize, kOemDevmodeSize});
    std::memmove(out, in, n);
    out->header.dwSize = kOemDevmodeSize;
    out->header.dwVersion = kOemVersion;
  } else {
    SetDefaultOemDevmode(*out);
  }
  return true;
}
