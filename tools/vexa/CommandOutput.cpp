/*
 * Turns the outcome of one daemon request into the text for standard output and standard error.
 * FormatOutcome deals with an outcome without a reply first, then picks the layout by the kind of
 * reply; small helpers build the plain tables and the JSON fragments. String values in the JSON
 * pass through JsonString, which relies on Utf8Length to tell whole characters from stray bytes.
 * Nothing here prints or keeps state, and the exit code stays with the caller.
 */
#include "tools/vexa/CommandOutput.h"

#include <cstdio>

namespace vexa {
namespace {

using control::Command;
using control::Reply;

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  // char may be signed, so bytes are read as unsigned; otherwise 0xE2 could be negative and pass
  // for ASCII in the first test.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  size_t length = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and above would lie past U+10FFFF,
  // so neither is a valid lead. A continuation byte in this place gives 0 too.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  // Must come before the loop, which reads length - 1 bytes after i. E2 82 at the end of the text
  // claims 3 bytes but has 2, so it gives 0.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if (lead == 0xE0 && b(i + 1) < 0xA0) return 0;
  // ED A0 80 would decode to U+D800 and, below, F4 90 80 80 to U+110000; the second byte alone
  // settles these cases.
  if (lead == 0xED && b(i + 1) > 0x9F) return 0;
  if (lead == 0xF0 && b(i + 1) < 0x90) return 0;
  if (lead == 0xF4 && b(i + 1) > 0x8F) return 0;
  return length;
}

// Has no line end and starts with the brace of its only member, since FormatOutcome either prints
// it as it is or cuts that brace off to put another member in front.
std::string JsonError(int code, const std::string& message) {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + JsonString(message) + "}}";
}

std::string JsonJob(const control::Job& job) {
  return "{\"id\":" + JsonString(job.id) + ",\"document\":" + JsonString(job.document) +
         ",\"pages\":" + std::to_string(job.pages) + ",\"submitted\":" + JsonString(job.submitted) +
         ",\"state\":" + JsonString(job.state) + "}";
}

// Running is a fixed "yes" because a status reply can only come from a daemon that answered.
// Labels are filled up to 24 characters so that the values line up.
std::string PlainStatus(const control::Status& s) {
  std::string text = "running:                yes\n";
  text += "server:                 " + (s.server.empty() ? std::string("(none configured)") : s.server) + "\n";
  text += "logged in:              " + (s.loggedIn ? "yes, as " + s.user : std::string("no")) + "\n";
  text += "balance:                " + (s.balance ? Money(*s.balance) : std::string("unknown")) + "\n";
  text += "jobs waiting to upload: " + std::to_string(s.jobsWaitingToUpload) + "\n";
  return text;
}

// Padded with spaces to width bytes; a longer text stays whole.
std::string Pad(const std::string& text, size_t width) {
  // The longer text is caught first because width - text.size() is unsigned and would wrap to a
  // huge count.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The command only chooses the sentence for an empty list; the table is the same for both lists.
std::string PlainJobs(Command command, const Reply& reply) {
  if (reply.jobs.empty()) {
    return command == Command::kJobs ? "no documents wait to be printed\n" : "no jobs are kept on this computer\n";
  }
  std::string text = Pad("ID", 16) + " PAGES  " + Pad("SUBMITTED", 19) + "  " + Pad("STATE", 16) + "  DOCUMENT\n";
  for (const control::Job& job : reply.jobs) {
    const std::string pages = std::to_string(job.pages);
    // Page counts are aligned right in 5 places, so 42 gets three spaces in front. The document
    // name comes last because it is not padded and may have any length.
    text += Pad(job.id, 16) + " " + std::string(pages.size() < 5 ? 5 - pages.size() : 0, ' ') + pages + "  " +
            Pad(job.submitted, 19) + "  " + Pad(job.state, 16) + "  " + job.document + "\n";
  }
  // Subtracts only when the total is larger, so the number shown is at least 1: a total of 250
  // with 200 listed gives 50.
  if (reply.totalJobs > reply.jobs.size()) {
    text += "(" + std::to_string(reply.totalJobs - reply.jobs.size()) + " more not listed)\n";
  }
  return text;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8Length(text, i);
    // Skips a single byte, not the length the lead byte claimed, so that a valid character right
    // after a broken one is kept. A cut-off E2 82 therefore becomes two replacement characters.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

// The sign is put on separately because division alone would lose it for amounts under one unit.
// For -105 the magnitude is 105, giving 1 and 5, and the ".0" makes it "-1.05".
std::string Money(int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Unsigned, so that the smallest value has a magnitude too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  const uint64_t cents = magnitude % 100;
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

Printed FormatOutcome(Command command, const control::CControlClient::Outcome& outcome, bool json) {
  Printed printed;
  if (!outcome.reply) {
    printed.err = "vexa: " + outcome.problem + "\n";
    if (json) {
      // For status, a missing daemon is an answer in itself. Dropping the first brace of the error
      // object joins the two as {"running":false,"error":{...}}, so a script can test "running" in
      // either case.
      printed.out = command == Command::kStatus && outcome.exitCode == control::kExitNoInstance
                        ? "{\"running\":false," + JsonError(outcome.exitCode, outcome.problem).substr(1) + "\n"
                        : JsonError(outcome.exitCode, outcome.problem) + "\n";
    }
    return printed;
  }
  const Reply& reply = *outcome.reply;
  switch (reply.kind) {
    case Reply::Kind::kStatus: {
      const control::Status& s = reply.status;
      // JSON carries the balance as whole hundredths, or null when unknown, while the plain text
      // goes through Money: 1234 here is "12.34" there.
      printed.out = json ? "{\"running\":true,\"server\":" + JsonString(s.server) +
                               ",\"loggedIn\":" + (s.loggedIn ? "true" : "false") + ",\"user\":" + JsonString(s.user) +
                               ",\"balance\":" + (s.balance ? std::to_string(*s.balance) : std::string("null")) +
                               ",\"jobsWaitingToUpload\":" + std::to_string(s.jobsWaitingToUpload) + "}\n"
                         : PlainStatus(s);
      break;
    }
    case Reply::Kind::kJobs:
      if (json) {
        std::string list;
        for (const control::Job& job : reply.jobs) list += (list.empty() ? "" : ",") + JsonJob(job);
        // The total may exceed the length of the array, which is how a script learns that jobs
        // were left out.
        printed.out = "{\"jobs\":[" + list + "],\"total\":" + std::to_string(reply.totalJobs) + "}\n";
      } else {
        printed.out = PlainJobs(command, reply);
      }
      break;
    case Reply::Kind::kResult:
      if (json) {
        printed.out = "{\"code\":" + std::to_string(reply.result.code) +
                      ",\"message\":" + JsonString(reply.result.message) + "}\n";
      }
      if (reply.result.code == 0) {
        if (!json) printed.out = (reply.result.message.empty() ? std::string("done") : reply.result.message) + "\n";
      } else {
        printed.err = "vexa: " + (reply.result.message.empty() ? std::string("failed") : reply.result.message) + "\n";
      }
      break;
    case Reply::Kind::kError:
      printed.err = "vexa: the daemon refused the request: " + reply.result.message + "\n";
      if (json) printed.out = JsonError(reply.result.code, reply.result.message) + "\n";
      break;
  }
  return printed;
}

}  // namespace vexa
