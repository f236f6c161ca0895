#pragma once
// What the vexa command prints for an outcome: plain text for people, or
// one JSON object for scripts (--json), and the sentence for standard
// error when something failed.
//
// Thread safety: pure functions.
#include <string>

#include "control/ControlClient.h"

namespace vexa {

struct Printed {
  std::string out;  // standard output
  std::string err;  // standard error, "" when all went well
};

Printed FormatOutcome(control::Command command, const control::CControlClient::Outcome& outcome, bool json);

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
// Hundredths as "12.34", "-0.05".
std::string Money(int64_t hundredths);

}  // namespace vexa
