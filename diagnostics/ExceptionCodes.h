#pragma once
// How a fatal signal is named in the crash report: the exception code of the
// matching fault and its name ("EXCEPTION_ACCESS_VIOLATION" for SIGSEGV).
#include <cstdint>
#include <string>

namespace diagnostics {

// The code for signal number and its si_code.
uint32_t ExceptionCodeForSignal(int number, int signalCode);
// The name of a code; a code without a name gets the system's text of the
// signal it came from (signal may be 0 when unknown), else its number.
std::string ExceptionCodeName(uint32_t code, int number);

}  // namespace diagnostics
