/*
 * Translates a fatal signal into a Windows-style exception code, and such a code into readable
 * text. ExceptionCodeForSignal lets the platform layer classify the signal and maps the resulting
 * FaultKind to a number. ExceptionCodeName looks that number up in a constant table and falls back
 * to the signal's description, then to hexadecimal digits. Callers pass the signal number to both
 * steps, because the code for an abort has no entry in the table.
 */
#include "diagnostics/ExceptionCodes.h"

#include <cstdio>

#include "platform/system/FaultKind.h"

namespace diagnostics {
namespace {

struct NamedCode {
  uint32_t code;
  const char* name;
};

// Searched from front to back, so the order does not matter, but a code should appear once because
// the first match wins. Each code returned by the switch below has an entry here; a new one needs
// its own or its name falls through to the signal text.
constexpr NamedCode kNames[] = {
    {0x80000001, "EXCEPTION_GUARD_PAGE"},
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008, "EXCEPTION_INVALID_HANDLE"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
};

// What a program that calls abort() ends with.
constexpr uint32_t kFatalAppExit = 0x40000015;

}  // namespace

uint32_t ExceptionCodeForSignal(int number, int signalCode) {
  using platform::FaultKind;
  // There is no default label, so a compiler that checks switches can point out a FaultKind
  // without a case. Such a kind, like kAbort, ends at kFatalAppExit.
  switch (platform::ClassifyFault(number, signalCode)) {
    case FaultKind::kAccessViolation: return 0xC0000005;
    case FaultKind::kMisalignedData: return 0x80000002;
    case FaultKind::kInPageError: return 0xC0000006;
    case FaultKind::kPrivilegedInstruction: return 0xC0000096;
    case FaultKind::kIllegalInstruction: return 0xC000001D;
    case FaultKind::kIntDivideByZero: return 0xC0000094;
    case FaultKind::kIntOverflow: return 0xC0000095;
    case FaultKind::kFloatDivideByZero: return 0xC000008E;
    case FaultKind::kFloatOverflow: return 0xC0000091;
    case FaultKind::kFloatUnderflow: return 0xC0000093;
    case FaultKind::kFloatInexact: return 0xC000008F;
    // A subscript out of range is reported through the floating-point signal, yet its matching
    // code is the array bounds one.
    case FaultKind::kFloatSubscript: return 0xC000008C;
    case FaultKind::kFloatInvalid: return 0xC0000090;
    case FaultKind::kBreakpoint: return 0x80000003;
    case FaultKind::kAbort: break;
  }
  return kFatalAppExit;
}

std::string ExceptionCodeName(uint32_t code, int number) {
  for (const NamedCode& named : kNames) {
    if (named.code == code) return named.name;
  }
  // Zero means the signal is unknown, so the description is asked for only with a positive number.
  if (number > 0) {
    const std::string text = platform::SignalDescription(number);
    if (!text.empty()) return text.substr(0, 512);
  }
  // "0x", eight digits and the terminator take 11 of the 16 bytes; 0x40000015 without a known
  // signal becomes "0x40000015".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

}  // namespace diagnostics
