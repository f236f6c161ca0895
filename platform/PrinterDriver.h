#pragma once
// The printer-driver ABI between the filter host (playing the universal
// printer driver) and the render plug-in: the public device mode, the band
// bitmap header and image parameters, the per-PDEV device object, the
// enable-data function table with its DDI indexes, the plug-in interface
// IPrintOemUni2 and the driver's services interface IPrintOemDriverUni.
//
// Layouts are fixed: the pipe carries the first 220 bytes of DEVMODEW as
// they are, and host and plug-in are separate modules built from this file.
// Surfaces, fonts and brushes are opaque: the plug-in only forwards them.
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/Com.h"

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// ---- device mode (public part) -------------------------------------------

inline constexpr uint32_t DM_ORIENTATION = 0x00000001;
inline constexpr uint32_t DM_PAPERSIZE = 0x00000002;
inline constexpr uint32_t DM_PAPERLENGTH = 0x00000004;
inline constexpr uint32_t DM_PAPERWIDTH = 0x00000008;
inline constexpr uint32_t DM_COPIES = 0x00000100;
inline constexpr uint32_t DM_PRINTQUALITY = 0x00000400;
inline constexpr uint32_t DM_COLOR = 0x00000800;
inline constexpr uint32_t DM_DUPLEX = 0x00001000;
inline constexpr uint32_t DM_YRESOLUTION = 0x00002000;
inline constexpr uint32_t DM_COLLATE = 0x00008000;
inline constexpr uint32_t DM_FORMNAME = 0x00010000;

inline constexpr int16_t DMORIENT_PORTRAIT = 1;
inline constexpr int16_t DMORIENT_LANDSCAPE = 2;
inline constexpr int16_t DMPAPER_LETTER = 1;
inline constexpr int16_t DMPAPER_LEGAL = 5;
inline constexpr int16_t DMPAPER_A3 = 8;
inline constexpr int16_t DMPAPER_A4 = 9;
inline constexpr int16_t DMPAPER_A5 = 11;
inline constexpr int16_t DMPAPER_B5 = 13;  // JIS B5, 182 x 257 mm
inline constexpr int16_t DMPAPER_USER = 256;
inline constexpr int16_t DMCOLOR_MONOCHROME = 1;
inline constexpr int16_t DMCOLOR_COLOR = 2;
inline constexpr int16_t DMDUP_SIMPLEX = 1;
inline constexpr int16_t DMDUP_VERTICAL = 2;    // long-edge binding
inline constexpr int16_t DMDUP_HORIZONTAL = 3;  // short-edge binding

struct DEVMODEW {
  char16_t dmDeviceName[32];
  uint16_t dmSpecVersion;
  uint16_t dmDriverVersion;
  uint16_t dmSize;
  uint16_t dmDriverExtra;
  uint32_t dmFields;
  int16_t dmOrientation;
  int16_t dmPaperSize;
  int16_t dmPaperLength;  // tenths of a millimetre
  int16_t dmPaperWidth;   // tenths of a millimetre
  int16_t dmScale;
  int16_t dmCopies;
  int16_t dmDefaultSource;
  int16_t dmPrintQuality;  // dots per inch across
  int16_t dmColor;
  int16_t dmDuplex;
  int16_t dmYResolution;  // dots per inch along
  int16_t dmTTOption;
  int16_t dmCollate;
  char16_t dmFormName[32];
  uint16_t dmLogPixels;
  uint32_t dmBitsPerPel;
  uint32_t dmPelsWidth;
  uint32_t dmPelsHeight;
  uint32_t dmNup;
  uint32_t dmDisplayFrequency;
  uint32_t dmICMMethod;
  uint32_t dmICMIntent;
  uint32_t dmMediaType;
  uint32_t dmDitherType;
  uint32_t dmReserved1;
  uint32_t dmReserved2;
  uint32_t dmPanningWidth;
  uint32_t dmPanningHeight;
};
inline constexpr size_t kDevmodePublicSize = 220;
static_assert(sizeof(DEVMODEW) == kDevmodePublicSize);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmCopies) == 86);
static_assert(offsetof(DEVMODEW, dmPrintQuality) == 90);
static_assert(offsetof(DEVMODEW, dmYResolution) == 96);
static_assert(offsetof(DEVMODEW, dmFormName) == 102);

// ---- bands ----------------------------------------------------------------

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct POINT {
  LONG x;
  LONG y;
};

// Image parameters handed with each band: its place on the page and whether
// the driver found it blank (all white), in which case its bits are not read.
struct IPPARAMS {
  DWORD dwSize;
  POINT ptOffset;
  const char* pHalftoneOption;
  BOOL bBanding;
  BOOL bBlankBand;
};

// ---- device object and enable data ---------------------------------------

struct DRVPROCS;  // the driver's helper procedures; not used by the plug-in

// One per PDEV. pdevOEM is what the plug-in returned from EnablePDEV.
struct DEVOBJ {
  DWORD dwSize;
  void* pdevOEM;
  void* hEngine;
  void* hPrinter;
  void* hOEM;
  DEVMODEW* pPublicDM;
  void* pOEMDM;
  DRVPROCS* pDrvProcs;
};
using PDEVOBJ = DEVOBJ*;
using DHPDEV = void*;  // the driver's PDEV handle: a PDEVOBJ here

// Opaque graphics objects; only forwarded.
struct CLIPOBJ;
struct XLATEOBJ;
struct BRUSHOBJ;
struct FONTOBJ;
struct STROBJ;
struct PATHOBJ;
struct LINEATTRS;
struct COLORADJUSTMENT;
struct BLENDOBJ;
struct TRIVERTEX;
struct IFIMETRICS;
struct FD_GLYPHSET;
struct GLYPHDATA;
struct UNIFONTOBJ;
struct FINVOCATION;
struct OEMMEMORYUSAGE;
struct GDIINFO;
struct DEVINFO;
struct DOCINFOW;
using HSURF = void*;
using HGLYPH = uint32_t;
using MIX = uint32_t;
using ROP4 = uint32_t;
using FLONG = uint32_t;
// DrvEndDoc's flag for a document the spooler gave up on.
inline constexpr FLONG ED_ABORTDOC = 1;

struct POINTL {
  LONG x;
  LONG y;
};
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct SIZEL {
  LONG cx;
  LONG cy;
};
struct POINTFIX {
  LONG x;
  LONG y;
};

// The drawing surface. dhpdev is the device object of the PDEV it belongs to.
struct SURFOBJ {
  HSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  void* hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  void* pvBits;
  void* pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  uint16_t iType;
  uint16_t fjBitmap;
};

// What a DEVOBJ's hEngine points at here: the spooler's side of the job,
// whose cancel flag the host sets from its signal handler (or null).
struct ENGINEJOB {
  const volatile std::sig_atomic_t* cancelled;
};

// True once the job of the surface's PDEV has been cancelled, so that a
// driver that waits can stop; as the engine's EngCheckAbort.
inline BOOL EngCheckAbort(SURFOBJ* surface) {
  const auto* devobj = surface ? static_cast<const DEVOBJ*>(surface->dhpdev) : nullptr;
  const auto* job = devobj ? static_cast<const ENGINEJOB*>(devobj->hEngine) : nullptr;
  return job && job->cancelled && *job->cancelled != 0 ? TRUE : FALSE;
}

using PFN = void (*)();
struct DRVFN {
  ULONG iFunc;
  PFN pfn;
};
struct DRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
};

// Display-driver function indexes of the hooked drawing calls.
enum : ULONG {
  INDEX_DrvRealizeBrush = 12,
  INDEX_DrvDitherColor = 13,
  INDEX_DrvStrokePath = 14,
  INDEX_DrvFillPath = 15,
  INDEX_DrvStrokeAndFillPath = 16,
  INDEX_DrvPaint = 17,
  INDEX_DrvBitBlt = 18,
  INDEX_DrvCopyBits = 19,
  INDEX_DrvStretchBlt = 20,
  INDEX_DrvTextOut = 23,
  INDEX_DrvEscape = 24,
  INDEX_DrvQueryFont = 26,
  INDEX_DrvQueryFontTree = 27,
  INDEX_DrvQueryFontData = 28,
  INDEX_DrvLineTo = 31,
  INDEX_DrvSendPage = 32,
  INDEX_DrvStartPage = 33,
  INDEX_DrvEndDoc = 34,
  INDEX_DrvStartDoc = 35,
  INDEX_DrvGetGlyphMode = 37,
  INDEX_DrvFontManagement = 47,
  INDEX_DrvQueryAdvanceWidths = 53,
  INDEX_DrvStartBanding = 57,
  INDEX_DrvNextBand = 58,
  INDEX_DrvGradientFill = 68,
  INDEX_DrvStretchBltROP = 69,
  INDEX_DrvPlgBlt = 70,
  INDEX_DrvAlphaBlend = 71,
  INDEX_DrvTransparentBlt = 74,
  INDEX_LAST = 89,
};

// Signatures of the hooked calls, shared by the driver's entry points and the
// plug-in's hooks.
using PFN_DrvRealizeBrush = BOOL (*)(BRUSHOBJ*, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask,
                                     XLATEOBJ*, ULONG hatch);
using PFN_DrvDitherColor = ULONG (*)(DHPDEV, ULONG mode, ULONG rgb, ULONG* dither);
using PFN_DrvStrokePath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XLATEOBJ*, BRUSHOBJ*, POINTL* brushOrg,
                                   LINEATTRS*, MIX);
using PFN_DrvFillPath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL* brushOrg, MIX,
                                 FLONG options);
using PFN_DrvStrokeAndFillPath = BOOL (*)(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XLATEOBJ*, BRUSHOBJ* stroke,
                                          LINEATTRS*, BRUSHOBJ* fill, POINTL* brushOrg, MIX,
                                          FLONG options);
using PFN_DrvPaint = BOOL (*)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL* brushOrg, MIX);
using PFN_DrvBitBlt = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ*, XLATEOBJ*,
                               RECTL* dstRect, POINTL* srcPoint, POINTL* maskPoint, BRUSHOBJ*,
                               POINTL* brushOrg, ROP4);
using PFN_DrvCopyBits = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ*, XLATEOBJ*, RECTL* dstRect,
                                 POINTL* srcPoint);
using PFN_DrvStretchBlt = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ*, XLATEOBJ*,
                                   COLORADJUSTMENT*, POINTL* htOrg, RECTL* dstRect, RECTL* srcRect,
                                   POINTL* maskPoint, ULONG mode);
using PFN_DrvTextOut = BOOL (*)(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL* extra, RECTL* opaque,
                                BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* org, MIX);
using PFN_DrvEscape = ULONG (*)(SURFOBJ*, ULONG escape, ULONG inSize, void* in, ULONG outSize, void* out);
using PFN_DrvQueryFont = IFIMETRICS* (*)(DHPDEV, uintptr_t file, ULONG face, uintptr_t* id);
using PFN_DrvQueryFontTree = void* (*)(DHPDEV, uintptr_t file, ULONG face, ULONG mode, uintptr_t* id);
using PFN_DrvQueryFontData = LONG (*)(DHPDEV, FONTOBJ*, ULONG mode, HGLYPH, GLYPHDATA*, void* out,
                                      ULONG size);
using PFN_DrvLineTo = BOOL (*)(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, LONG x1, LONG y1, LONG x2, LONG y2,
                               RECTL* bounds, MIX);
using PFN_DrvSendPage = BOOL (*)(SURFOBJ*);
using PFN_DrvStartPage = BOOL (*)(SURFOBJ*);
using PFN_DrvEndDoc = BOOL (*)(SURFOBJ*, FLONG flags);
using PFN_DrvStartDoc = BOOL (*)(SURFOBJ*, const char16_t* docName, DWORD jobId);
using PFN_DrvGetGlyphMode = ULONG (*)(DHPDEV, FONTOBJ*);
using PFN_DrvFontManagement = ULONG (*)(SURFOBJ*, FONTOBJ*, ULONG mode, ULONG inSize, void* in,
                                        ULONG outSize, void* out);
using PFN_DrvQueryAdvanceWidths = BOOL (*)(DHPDEV, FONTOBJ*, ULONG mode, HGLYPH*, void* widths,
                                           ULONG count);
using PFN_DrvStartBanding = BOOL (*)(SURFOBJ*, POINTL* origin);
using PFN_DrvNextBand = BOOL (*)(SURFOBJ*, POINTL* origin);
using PFN_DrvGradientFill = BOOL (*)(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG vertices,
                                     void* mesh, ULONG meshCount, RECTL* bounds, POINTL* ditherOrg,
                                     ULONG mode);
using PFN_DrvStretchBltROP = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ*, XLATEOBJ*,
                                      COLORADJUSTMENT*, POINTL* htOrg, RECTL* dstRect, RECTL* srcRect,
                                      POINTL* maskPoint, ULONG mode, BRUSHOBJ*, ROP4);
using PFN_DrvPlgBlt = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ*, XLATEOBJ*,
                               COLORADJUSTMENT*, POINTL* brushOrg, POINTFIX* points, RECTL* srcRect,
                               POINTL* maskPoint, ULONG mode);
using PFN_DrvAlphaBlend = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ*, XLATEOBJ*, RECTL* dstRect,
                                   RECTL* srcRect, BLENDOBJ*);
using PFN_DrvTransparentBlt = BOOL (*)(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ*, XLATEOBJ*, RECTL* dstRect,
                                       RECTL* srcRect, ULONG transparentColour, ULONG reserved);

// ---- plug-in interfaces ---------------------------------------------------

inline constexpr GUID CLSID_OEMRENDER = {0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
inline constexpr GUID IID_IPrintOemUni2 = {0xB91220AC, 0x15CC, 0x4E7A, {0xA2, 0x1E, 0x95, 0x91, 0xF3, 0x4D, 0x6F, 0x6C}};
inline constexpr GUID IID_IPrintOemDriverUni = {0xD67EBBF1, 0x78BF, 0x11D1, {0x94, 0x80, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};

inline constexpr DWORD OEMGI_GETSIGNATURE = 1;
inline constexpr DWORD OEMGI_GETVERSION = 3;
inline constexpr DWORD OEMDM_SIZE = 1;
inline constexpr DWORD OEMDM_DEFAULT = 2;
inline constexpr DWORD OEMDM_CONVERT = 3;
inline constexpr DWORD OEMDM_MERGE = 4;

// The plug-in's section of the private device mode.
struct OEM_DMEXTRAHEADER {
  DWORD dwSize;
  DWORD dwSignature;
  DWORD dwVersion;
};

// Parameters of IPrintOemUni2::DevMode.
struct OEMDMPARAM {
  DWORD cbSize;
  void* pdriverobj;
  void* hPrinter;
  void* hModule;
  DEVMODEW* pPublicDMIn;
  DEVMODEW* pPublicDMOut;
  void* pOEMDMIn;
  void* pOEMDMOut;
  DWORD cbBufSize;
};

// The driver's services, handed to the plug-in by PublishDriverInterface.
class IPrintOemDriverUni : public IUnknown {
 public:
  virtual HRESULT DrvGetDriverSetting(void* driverObject, const char* feature, void* output,
                                      DWORD size, DWORD* needed, DWORD* options) = 0;
  // Appends bytes to the spool stream that would reach the printer port.
  virtual HRESULT DrvWriteSpoolBuf(PDEVOBJ, void* buffer, DWORD size, DWORD* written) = 0;
  virtual HRESULT DrvXMoveTo(PDEVOBJ, int x, DWORD flags, int* residue) = 0;
  virtual HRESULT DrvYMoveTo(PDEVOBJ, int y, DWORD flags, int* residue) = 0;
  virtual HRESULT DrvGetStandardVariable(PDEVOBJ, DWORD index, void* buffer, DWORD size,
                                         DWORD* needed) = 0;

 protected:
  ~IPrintOemDriverUni() = default;
};

// The render plug-in. Slot order is the contract with the driver.
class IPrintOemUni2 : public IUnknown {
 public:
  virtual HRESULT GetInfo(DWORD mode, void* buffer, DWORD size, DWORD* needed) = 0;
  virtual HRESULT DevMode(DWORD mode, OEMDMPARAM* parameters) = 0;
  virtual HRESULT EnableDriver(DWORD version, DWORD size, DRVENABLEDATA* enableData) = 0;
  virtual HRESULT DisableDriver() = 0;
  virtual HRESULT EnablePDEV(PDEVOBJ, const char16_t* printerName, ULONG patternCount, HSURF* patterns,
                             ULONG gdiInfoSize, GDIINFO*, ULONG devInfoSize, DEVINFO*,
                             DRVENABLEDATA* driverEnableData, void** pdevOem) = 0;
  virtual HRESULT DisablePDEV(PDEVOBJ) = 0;
  virtual HRESULT ResetPDEV(PDEVOBJ oldDevobj, PDEVOBJ newDevobj) = 0;
  virtual HRESULT PublishDriverInterface(IUnknown* driver) = 0;
  virtual HRESULT GetImplementedMethod(const char* methodName) = 0;
  virtual HRESULT DriverDMS(void* devobj, void* buffer, DWORD size, DWORD* needed) = 0;
  virtual HRESULT CommandCallback(PDEVOBJ, DWORD callbackId, DWORD count, DWORD* params, int* result) = 0;
  virtual HRESULT ImageProcessing(PDEVOBJ, uint8_t* bitmap, BITMAPINFOHEADER* header, uint8_t* colourTable,
                                  DWORD callbackId, IPPARAMS* parameters, uint8_t** result) = 0;
  virtual HRESULT FilterGraphics(PDEVOBJ, uint8_t* buffer, DWORD length) = 0;
  virtual HRESULT Compression(PDEVOBJ, uint8_t* in, uint8_t* out, DWORD inLength, DWORD outLength,
                              int* result) = 0;
  virtual HRESULT HalftonePattern(PDEVOBJ, uint8_t* out, DWORD width, DWORD height, DWORD patternId,
                                  DWORD resourceSize, void* resource) = 0;
  virtual HRESULT MemoryUsage(PDEVOBJ, OEMMEMORYUSAGE*) = 0;
  virtual HRESULT TTYGetInfo(PDEVOBJ, DWORD index, void* output, DWORD size, DWORD* needed) = 0;
  virtual HRESULT DownloadFontHeader(PDEVOBJ, UNIFONTOBJ*, DWORD* result) = 0;
  virtual HRESULT DownloadCharGlyph(PDEVOBJ, UNIFONTOBJ*, HGLYPH, DWORD* width, DWORD* result) = 0;
  virtual HRESULT TTDownloadMethod(PDEVOBJ, UNIFONTOBJ*, DWORD* result) = 0;
  virtual HRESULT OutputCharStr(PDEVOBJ, UNIFONTOBJ*, DWORD type, DWORD count, void* glyphs) = 0;
  virtual HRESULT SendFontCmd(PDEVOBJ, UNIFONTOBJ*, FINVOCATION*) = 0;
  virtual HRESULT TextOutAsBitmap(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL* extra, RECTL* opaque,
                                  BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* org, MIX) = 0;
  virtual HRESULT WritePrinter(PDEVOBJ, void* buffer, DWORD size, DWORD* written) = 0;

 protected:
  ~IPrintOemUni2() = default;
};

// The module's exports, looked up by name with dlsym.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using PFN_DllCanUnloadNow = HRESULT (*)();
