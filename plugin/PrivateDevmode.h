#pragma once
// The plug-in's 16-byte section of the driver-private device mode. It holds
// no settings, only its identity, so that the driver can size, default and
// carry it from one device mode to another.
#include <cstdint>

#include "platform/PrinterDriver.h"

struct COemDevmode {
  OEM_DMEXTRAHEADER header;
  DWORD reserved;
};
static_assert(sizeof(COemDevmode) == 16);

inline constexpr DWORD kOemSignature = 0x4D534654;
inline constexpr DWORD kOemVersion = 1;
inline constexpr DWORD kOemDevmodeSize = sizeof(COemDevmode);

// {16, signature, 1, 0}.
void SetDefaultOemDevmode(COemDevmode& out);
// Copies a section of ours from in to out (never more than our 16 bytes),
// or sets out to the defaults when in is someone else's. False when either
// is null.
bool ConvertOemDevmode(const COemDevmode* in, COemDevmode* out);
