/*
 * Puts the plug-in's hooks in front of the printer driver's own drawing calls. Create copies the
 * driver's entry points into one PDEV's m_entries, and a hook finds its entry again through the
 * device object: DriverEntry goes from the surface to its dhpdev, then through PdevOf to Entry.
 * The drawing, font and banding hooks only forward the call. The four hooks that start and end
 * documents and pages also drive the shared CPageCapture, after the driver's part has succeeded
 * or, at the end of a document, whatever its outcome.
 */
#include "plugin/OemPdev.h"

#include <new>

#include "plugin/PageCapture.h"

namespace {

// The position in this list is the slot in m_entries: INDEX_DrvBitBlt stands second, so its entry
// is kept in slot 1. A list shorter than kHookCount would still compile and be filled up with
// zeros, so a new hook needs the count, this list and HookTable changed together.
constexpr std::array<ULONG, COemPdev::kHookCount> kHookedIndexes = {
    INDEX_DrvAlphaBlend,       INDEX_DrvBitBlt,       INDEX_DrvCopyBits,       INDEX_DrvDitherColor,
    INDEX_DrvFillPath,         INDEX_DrvFontManagement, INDEX_DrvGetGlyphMode, INDEX_DrvGradientFill,
    INDEX_DrvLineTo,           INDEX_DrvPaint,        INDEX_DrvPlgBlt,         INDEX_DrvQueryAdvanceWidths,
    INDEX_DrvQueryFont,        INDEX_DrvQueryFontData, INDEX_DrvQueryFontTree, INDEX_DrvRealizeBrush,
    INDEX_DrvStretchBlt,       INDEX_DrvStretchBltROP, INDEX_DrvStrokeAndFillPath, INDEX_DrvStrokePath,
    INDEX_DrvTextOut,          INDEX_DrvTransparentBlt, INDEX_DrvStartDoc,     INDEX_DrvEndDoc,
    INDEX_DrvStartPage,        INDEX_DrvSendPage,     INDEX_DrvStartBanding,   INDEX_DrvNextBand,
    INDEX_DrvEscape,
};

// An index that is not hooked gives -1. Callers test for that before the cast to size_t, which
// would turn it into a huge subscript.
int SlotOf(ULONG index) {
  for (size_t i = 0; i < kHookedIndexes.size(); ++i)
    if (kHookedIndexes[i] == index) return static_cast<int>(i);
  return -1;
}

// Fn must be the function type that belongs to the index: the cast is unchecked, and a wrong pair
// would call the driver with the wrong arguments. The result is null when the device object
// carries no COemPdev or the driver supplied no such entry, so each hook tests it before the call.
template <typename Fn>
Fn DriverEntry(DHPDEV dhpdev, ULONG index) {
  COemPdev* pdev = PdevOf(dhpdev);
  return pdev ? reinterpret_cast<Fn>(pdev->Entry(index)) : nullptr;
}

// For calls that carry a surface. The entry is looked up per PDEV on every call, so two printers
// served by different drivers each reach their own. A null surface yields null instead of being
// dereferenced.
template <typename Fn>
Fn DriverEntry(SURFOBJ* surface, ULONG index) {
  return surface ? DriverEntry<Fn>(surface->dhpdev, index) : nullptr;
}

// Reads the surface unchecked, so the hooks call it only after DriverEntry has found an entry,
// which a null surface cannot yield. The result may be null: the capture then takes zeros as the
// device mode in StartDoc and EndDoc, and prepares no page image in StartPage.
const DEVMODEW* DevmodeOf(SURFOBJ* surface) {
  auto* devobj = static_cast<DEVOBJ*>(surface->dhpdev);
  return devobj ? devobj->pPublicDM : nullptr;
}

// ---- forwarded calls: the driver draws as usual ----

BOOL HookAlphaBlend(SURFOBJ* d, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* dr, RECTL* sr, BLENDOBJ* b) {
  // The pattern of the forwarding hooks: the arguments go on unchanged and the driver's result
  // comes back as it is. Without an entry nothing is drawn and the hook itself reports failure.
  auto f = DriverEntry<PFN_DrvAlphaBlend>(d, INDEX_DrvAlphaBlend);
  return f ? f(d, s, c, x, dr, sr, b) : FALSE;
}
BOOL HookBitBlt(SURFOBJ* d, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, RECTL* dr, POINTL* sp, POINTL* mp,
                BRUSHOBJ* b, POINTL* bo, ROP4 rop) {
  // The destination surface selects the driver, since a blit may have no source or mask at all.
  auto f = DriverEntry<PFN_DrvBitBlt>(d, INDEX_DrvBitBlt);
  return f ? f(d, s, m, c, x, dr, sp, mp, b, bo, rop) : FALSE;
}
BOOL HookCopyBits(SURFOBJ* d, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* dr, POINTL* sp) {
  auto f = DriverEntry<PFN_DrvCopyBits>(d, INDEX_DrvCopyBits);
  return f ? f(d, s, c, x, dr, sp) : FALSE;
}
ULONG HookDitherColor(DHPDEV p, ULONG mode, ULONG rgb, ULONG* dither) {
  // This call has no surface, so the PDEV handle goes straight to the other DriverEntry overload.
  auto f = DriverEntry<PFN_DrvDitherColor>(p, INDEX_DrvDitherColor);
  return f ? f(p, mode, rgb, dither) : 0;
}
BOOL HookFillPath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, BRUSHOBJ* b, POINTL* bo, MIX mix, FLONG o) {
  auto f = DriverEntry<PFN_DrvFillPath>(s, INDEX_DrvFillPath);
  return f ? f(s, p, c, b, bo, mix, o) : FALSE;
}
ULONG HookFontManagement(SURFOBJ* s, FONTOBJ* fo, ULONG mode, ULONG in, void* pin, ULONG out, void* pout) {
  auto f = DriverEntry<PFN_DrvFontManagement>(s, INDEX_DrvFontManagement);
  return f ? f(s, fo, mode, in, pin, out, pout) : 0;
}
ULONG HookGetGlyphMode(DHPDEV p, FONTOBJ* fo) {
  auto f = DriverEntry<PFN_DrvGetGlyphMode>(p, INDEX_DrvGetGlyphMode);
  return f ? f(p, fo) : 0;
}
BOOL HookGradientFill(SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, TRIVERTEX* v, ULONG nv, void* mesh, ULONG nm, RECTL* r,
                      POINTL* o, ULONG mode) {
  auto f = DriverEntry<PFN_DrvGradientFill>(s, INDEX_DrvGradientFill);
  return f ? f(s, c, x, v, nv, mesh, nm, r, o, mode) : FALSE;
}
BOOL HookLineTo(SURFOBJ* s, CLIPOBJ* c, BRUSHOBJ* b, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* r, MIX mix) {
  auto f = DriverEntry<PFN_DrvLineTo>(s, INDEX_DrvLineTo);
  return f ? f(s, c, b, x1, y1, x2, y2, r, mix) : FALSE;
}
BOOL HookPaint(SURFOBJ* s, CLIPOBJ* c, BRUSHOBJ* b, POINTL* bo, MIX mix) {
  auto f = DriverEntry<PFN_DrvPaint>(s, INDEX_DrvPaint);
  return f ? f(s, c, b, bo, mix) : FALSE;
}
BOOL HookPlgBlt(SURFOBJ* d, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, COLORADJUSTMENT* ca, POINTL* bo,
                POINTFIX* pts, RECTL* sr, POINTL* mp, ULONG mode) {
  auto f = DriverEntry<PFN_DrvPlgBlt>(d, INDEX_DrvPlgBlt);
  return f ? f(d, s, m, c, x, ca, bo, pts, sr, mp, mode) : FALSE;
}
BOOL HookQueryAdvanceWidths(DHPDEV p, FONTOBJ* fo, ULONG mode, HGLYPH* g, void* w, ULONG n) {
  auto f = DriverEntry<PFN_DrvQueryAdvanceWidths>(p, INDEX_DrvQueryAdvanceWidths);
  return f ? f(p, fo, mode, g, w, n) : FALSE;
}
IFIMETRICS* HookQueryFont(DHPDEV p, uintptr_t file, ULONG face, uintptr_t* id) {
  auto f = DriverEntry<PFN_DrvQueryFont>(p, INDEX_DrvQueryFont);
  return f ? f(p, file, face, id) : nullptr;
}
LONG HookQueryFontData(DHPDEV p, FONTOBJ* fo, ULONG mode, HGLYPH g, GLYPHDATA* gd, void* out, ULONG size) {
  auto f = DriverEntry<PFN_DrvQueryFontData>(p, INDEX_DrvQueryFontData);
  // Failure is -1 here because the result is a size, for which 0 is a possible answer.
  return f ? f(p, fo, mode, g, gd, out, size) : -1;
}
void* HookQueryFontTree(DHPDEV p, uintptr_t file, ULONG face, ULONG mode, uintptr_t* id) {
  auto f = DriverEntry<PFN_DrvQueryFontTree>(p, INDEX_DrvQueryFontTree);
  return f ? f(p, file, face, mode, id) : nullptr;
}
BOOL HookRealizeBrush(BRUSHOBJ* b, SURFOBJ* t, SURFOBJ* p, SURFOBJ* m, XLATEOBJ* x, ULONG hatch) {
  // The brush comes first in the arguments, but the PDEV is found through the target surface
  // behind it.
  auto f = DriverEntry<PFN_DrvRealizeBrush>(t, INDEX_DrvRealizeBrush);
  return f ? f(b, t, p, m, x, hatch) : FALSE;
}
BOOL HookStretchBlt(SURFOBJ* d, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, COLORADJUSTMENT* ca, POINTL* ho,
                    RECTL* dr, RECTL* sr, POINTL* mp, ULONG mode) {
  auto f = DriverEntry<PFN_DrvStretchBlt>(d, INDEX_DrvStretchBlt);
  return f ? f(d, s, m, c, x, ca, ho, dr, sr, mp, mode) : FALSE;
}
BOOL HookStretchBltROP(SURFOBJ* d, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, COLORADJUSTMENT* ca,
                       POINTL* ho, RECTL* dr, RECTL* sr, POINTL* mp, ULONG mode, BRUSHOBJ* b, ROP4 rop) {
  // There is no fallback to the plain StretchBlt entry: if the driver supplied only that one, this
  // call returns FALSE.
  auto f = DriverEntry<PFN_DrvStretchBltROP>(d, INDEX_DrvStretchBltROP);
  return f ? f(d, s, m, c, x, ca, ho, dr, sr, mp, mode, b, rop) : FALSE;
}
BOOL HookStrokeAndFillPath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, XLATEOBJ* x, BRUSHOBJ* bs, LINEATTRS* la,
                           BRUSHOBJ* bf, POINTL* bo, MIX mix, FLONG o) {
  auto f = DriverEntry<PFN_DrvStrokeAndFillPath>(s, INDEX_DrvStrokeAndFillPath);
  return f ? f(s, p, c, x, bs, la, bf, bo, mix, o) : FALSE;
}
BOOL HookStrokePath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, XLATEOBJ* x, BRUSHOBJ* b, POINTL* bo, LINEATTRS* la,
                    MIX mix) {
  auto f = DriverEntry<PFN_DrvStrokePath>(s, INDEX_DrvStrokePath);
  return f ? f(s, p, c, x, b, bo, la, mix) : FALSE;
}
BOOL HookTextOut(SURFOBJ* s, STROBJ* str, FONTOBJ* fo, CLIPOBJ* c, RECTL* ex, RECTL* op, BRUSHOBJ* fore,
                 BRUSHOBJ* opb, POINTL* org, MIX mix) {
  auto f = DriverEntry<PFN_DrvTextOut>(s, INDEX_DrvTextOut);
  return f ? f(s, str, fo, c, ex, op, fore, opb, org, mix) : FALSE;
}
BOOL HookTransparentBlt(SURFOBJ* d, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* dr, RECTL* sr, ULONG colour,
                        ULONG reserved) {
  auto f = DriverEntry<PFN_DrvTransparentBlt>(d, INDEX_DrvTransparentBlt);
  return f ? f(d, s, c, x, dr, sr, colour, reserved) : FALSE;
}
BOOL HookStartBanding(SURFOBJ* s, POINTL* origin) {
  // Banding calls are forwarded without telling the capture. The pixels of a band reach it by
  // another way, through COemRender::ImageProcessing.
  auto f = DriverEntry<PFN_DrvStartBanding>(s, INDEX_DrvStartBanding);
  return f ? f(s, origin) : FALSE;
}
BOOL HookNextBand(SURFOBJ* s, POINTL* origin) {
  auto f = DriverEntry<PFN_DrvNextBand>(s, INDEX_DrvNextBand);
  return f ? f(s, origin) : FALSE;
}
ULONG HookEscape(SURFOBJ* s, ULONG escape, ULONG in, void* pin, ULONG out, void* pout) {
  auto f = DriverEntry<PFN_DrvEscape>(s, INDEX_DrvEscape);
  // Zero is also what a driver answers for an escape it does not support.
  return f ? f(s, escape, in, pin, out, pout) : 0;
}

// ---- capture: the driver's call first, then the message of this step ----

BOOL HookStartDoc(SURFOBJ* s, const char16_t* documentName, DWORD jobId) {
  // Set before anything else, because the capture asks EngCheckAbort about this surface to learn
  // whether the job was cancelled.
  CPageCapture::Instance().SetSurface(s);
  auto f = DriverEntry<PFN_DrvStartDoc>(s, INDEX_DrvStartDoc);
  if (!f) return FALSE;
  const BOOL result = f(s, documentName, jobId);
  // A document the driver could not start is never announced to the daemon.
  if (!result) return FALSE;
  // A refusal fails the job although the driver has already begun it; the capture has set the last
  // error by then. With no name and job id 0 the same call only sends a changed device mode and
  // succeeds.
  if (!CPageCapture::Instance().StartDoc(DevmodeOf(s), documentName, jobId)) return FALSE;
  return result;
}

BOOL HookStartPage(SURFOBJ* s) {
  CPageCapture::Instance().SetSurface(s);
  auto f = DriverEntry<PFN_DrvStartPage>(s, INDEX_DrvStartPage);
  if (!f) return FALSE;
  const BOOL result = f(s);
  if (!result) return FALSE;
  // There is no result to test here. If the image of a page inside a document cannot be prepared,
  // the pipeline is marked as failed, and HookSendPage reports that when it finishes the page.
  CPageCapture::Instance().StartPage(DevmodeOf(s));
  return result;
}

BOOL HookSendPage(SURFOBJ* s) {
  CPageCapture::Instance().SetSurface(s);
  auto f = DriverEntry<PFN_DrvSendPage>(s, INDEX_DrvSendPage);
  if (!f) return FALSE;
  // The driver goes first because bands it hands over during this call still need the open page,
  // which FinishPage closes and queues. If the driver fails, the page stays open until the next
  // StartPage or EndDoc deals with it.
  const BOOL result = f(s);
  // A page the daemon did not take fails the job, as a printer that went
  // away would.
  if (result && !CPageCapture::Instance().FinishPage()) {
    // Set after the driver's call, so that the driver cannot overwrite it. A cancelled job gets
    // the general error unless the daemon is gone as well.
    platform::SetLastError(CPageCapture::Instance().DocumentFailedBecauseDaemonGone() ? ERROR_BROKEN_PIPE
                                                                                       : ERROR_GEN_FAILURE);
    return FALSE;
  }
  return result;
}

// An aborted document is not passed on as a whole one: the daemon discards
// it. A document that lost its daemon on the way fails here.
BOOL HookEndDoc(SURFOBJ* s, FLONG flags) {
  CPageCapture::Instance().SetSurface(s);
  auto f = DriverEntry<PFN_DrvEndDoc>(s, INDEX_DrvEndDoc);
  if (!f) return FALSE;
  const BOOL result = f(s, flags);
  // The driver's own failure leaves the document short as well.
  const bool whole = result && (flags & ED_ABORTDOC) == 0;
  // With ED_ABORTDOC and a driver result of TRUE, whole is false: the capture discards the
  // document and returns true, and the hook returns TRUE. If the driver fails with no flags set,
  // the document is discarded in the same way, but the hook returns the driver's FALSE.
  if (!CPageCapture::Instance().EndDoc(DevmodeOf(s), !whole)) return FALSE;
  return result;
}

// The cast drops the signature, so the compiler cannot notice a function paired with the wrong
// index or one whose parameters differ from the DDI call.
template <typename Fn>
DRVFN Hook(ULONG index, Fn fn) {
  return DRVFN{index, reinterpret_cast<PFN>(fn)};
}

}  // namespace

// Copies the pointers, so the driver's table need not outlive the call. Entries the driver does
// not supply stay null, and a null table gives a PDEV without any entries, not a failure.
std::unique_ptr<COemPdev> COemPdev::Create(const DRVENABLEDATA& driverEnableData) {
  std::unique_ptr<COemPdev> pdev(new (std::nothrow) COemPdev);
  if (!pdev) return nullptr;
  for (ULONG i = 0; driverEnableData.pdrvfn && i < driverEnableData.c; ++i) {
    const int slot = SlotOf(driverEnableData.pdrvfn[i].iFunc);
    // Indexes the plug-in does not hook are skipped. If the driver lists an index twice, the later
    // entry wins.
    if (slot >= 0) pdev->m_entries[static_cast<size_t>(slot)] = driverEnableData.pdrvfn[i].pfn;
  }
  return pdev;
}

// Null has two meanings that callers cannot tell apart: the index is not hooked, or the driver
// gave no entry for it.
PFN COemPdev::Entry(ULONG index) const {
  const int slot = SlotOf(index);
  return slot >= 0 ? m_entries[static_cast<size_t>(slot)] : nullptr;
}

// Built once, on the first call, and kept until the module is unloaded. EnableDriver hands out a
// pointer into it, so it must not become a local or a temporary.
const std::array<DRVFN, COemPdev::kHookCount>& COemPdev::HookTable() {
  static const std::array<DRVFN, kHookCount> table = {
      Hook(INDEX_DrvAlphaBlend, HookAlphaBlend),
      Hook(INDEX_DrvBitBlt, HookBitBlt),
      Hook(INDEX_DrvCopyBits, HookCopyBits),
      Hook(INDEX_DrvDitherColor, HookDitherColor),
      Hook(INDEX_DrvFillPath, HookFillPath),
      Hook(INDEX_DrvFontManagement, HookFontManagement),
      Hook(INDEX_DrvGetGlyphMode, HookGetGlyphMode),
      Hook(INDEX_DrvGradientFill, HookGradientFill),
      Hook(INDEX_DrvLineTo, HookLineTo),
      Hook(INDEX_DrvPaint, HookPaint),
      Hook(INDEX_DrvPlgBlt, HookPlgBlt),
      Hook(INDEX_DrvQueryAdvanceWidths, HookQueryAdvanceWidths),
      Hook(INDEX_DrvQueryFont, HookQueryFont),
      Hook(INDEX_DrvQueryFontData, HookQueryFontData),
      Hook(INDEX_DrvQueryFontTree, HookQueryFontTree),
      Hook(INDEX_DrvRealizeBrush, HookRealizeBrush),
      Hook(INDEX_DrvStretchBlt, HookStretchBlt),
      Hook(INDEX_DrvStretchBltROP, HookStretchBltROP),
      Hook(INDEX_DrvStrokeAndFillPath, HookStrokeAndFillPath),
      Hook(INDEX_DrvStrokePath, HookStrokePath),
      Hook(INDEX_DrvTextOut, HookTextOut),
      Hook(INDEX_DrvTransparentBlt, HookTransparentBlt),
      Hook(INDEX_DrvStartDoc, HookStartDoc),
      Hook(INDEX_DrvEndDoc, HookEndDoc),
      Hook(INDEX_DrvStartPage, HookStartPage),
      Hook(INDEX_DrvSendPage, HookSendPage),
      Hook(INDEX_DrvStartBanding, HookStartBanding),
      Hook(INDEX_DrvNextBand, HookNextBand),
      Hook(INDEX_DrvEscape, HookEscape),
  };
  return table;
}

// The handle is the driver's device object, and its pdevOEM holds what EnablePDEV returned. The
// cast from an untyped pointer is right only while EnablePDEV stores a COemPdev there. After
// DisablePDEV the field is null, and so is the result.
COemPdev* PdevOf(DHPDEV dhpdev) {
  auto* devobj = static_cast<DEVOBJ*>(dhpdev);
  return devobj ? static_cast<COemPdev*>(devobj->pdevOEM) : nullptr;
}
