#pragma once
// What kind of fault a fatal signal reports, from its number and si_code,
// in terms the crash report names: the signal numbers and codes stay here,
// the report's exception codes in diagnostics/.
//
// Pure functions; any thread, also a signal handler's (no allocation in
// ClassifyFault).
#include <string>

namespace platform {

enum class FaultKind {
  kAccessViolation,     // SIGSEGV
  kMisalignedData,      // SIGBUS, BUS_ADRALN
  kInPageError,         // SIGBUS, other codes
  kPrivilegedInstruction,  // SIGILL, ILL_PRVOPC / ILL_PRVREG
  kIllegalInstruction,  // SIGILL, other codes
  kIntDivideByZero,     // SIGFPE, FPE_INTDIV
  kIntOverflow,         // SIGFPE, FPE_INTOVF
  kFloatDivideByZero,   // SIGFPE, FPE_FLTDIV
  kFloatOverflow,       // SIGFPE, FPE_FLTOVF
  kFloatUnderflow,      // SIGFPE, FPE_FLTUND
  kFloatInexact,        // SIGFPE, FPE_FLTRES
  kFloatSubscript,      // SIGFPE, FPE_FLTSUB
  kFloatInvalid,        // SIGFPE, other codes
  kBreakpoint,          // SIGTRAP
  kAbort,               // anything else: SIGABRT, a signal sent by a process
};

FaultKind ClassifyFault(int number, int signalCode);
// The system's description of signal number; empty when it has none.
std::string SignalDescription(int number);

}  // namespace platform
