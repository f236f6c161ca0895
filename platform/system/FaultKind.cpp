/*
 * Sorts a signal number and its si_code into a fault kind, and fetches the system's text for a
 * signal number.
 */
#include "platform/system/FaultKind.h"

#include <signal.h>
#include <string.h>

namespace platform {

FaultKind ClassifyFault(int number, int signalCode) {
  // The code means something only together with its signal: on Linux 1 is BUS_ADRALN under SIGBUS
  // but FPE_INTDIV under SIGFPE.
  switch (number) {
    case SIGSEGV:
      return FaultKind::kAccessViolation;
    case SIGBUS:
      return signalCode == BUS_ADRALN ? FaultKind::kMisalignedData : FaultKind::kInPageError;
    case SIGILL:
      return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? FaultKind::kPrivilegedInstruction
                                                                   : FaultKind::kIllegalInstruction;
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV: return FaultKind::kIntDivideByZero;
        case FPE_INTOVF: return FaultKind::kIntOverflow;
        case FPE_FLTDIV: return FaultKind::kFloatDivideByZero;
        case FPE_FLTOVF: return FaultKind::kFloatOverflow;
        case FPE_FLTUND: return FaultKind::kFloatUnderflow;
        case FPE_FLTRES: return FaultKind::kFloatInexact;
        case FPE_FLTSUB: return FaultKind::kFloatSubscript;
        // Takes FPE_FLTINV, and also codes that tell of no arithmetic fault, such as SI_USER for a
        // SIGFPE sent by a process.
        default: return FaultKind::kFloatInvalid;
      }
    case SIGTRAP:
      return FaultKind::kBreakpoint;
    default:
      return FaultKind::kAbort;
  }
}

std::string SignalDescription(int number) {
  // Numbers of zero or below are not passed to strsignal and give an empty string.
  const char* text = number > 0 ? ::strsignal(number) : nullptr;
  return text ? std::string(text) : std::string();
}

}  // namespace platform
