/*
 * Translates requests and replies between structs and lines of TAB-separated text, and refuses
 * text that breaks the format. Encoding cuts each text field, then escapes it, so a TAB or LF in
 * the data cannot be taken for a separator. Decoding runs the other way: split at LF, split at
 * TAB, then unescape and check each field. DecodeReply drives this line by line through ReadLine
 * and keeps the rules that span lines, such as one kind per reply and a closing end line. The
 * command table ties each command to its name and reply time-out, and the lookups in both
 * directions read it.
 */
#include "control/ControlProtocol.h"

#include <charconv>

#include "platform/InstanceSocket.h"

namespace control {
namespace {

// A command missing from the table would be encoded with an empty name and never be recognised by
// DecodeRequest, so a new command needs a row here.
struct NamedCommand {
  const char* name;
  Command command;
  uint32_t replyTimeoutMs;
};
// Login waits for the connection and the server's answer; sending uploads
// whole packages; the lists ask the server.
constexpr NamedCommand kCommands[] = {
    {"status", Command::kStatus, 10000},  {"jobs", Command::kJobs, 30000},    {"outbox", Command::kOutbox, 10000},
    {"send", Command::kSend, 300000},     {"drop", Command::kDrop, 10000},    {"login", Command::kLogin, 60000},
    {"logout", Command::kLogout, 30000},  {"show", Command::kShow, 10000},
};

// Empty fields are kept, so positions stay fixed: two TABs in a row enclose an empty field. Even
// an empty line gives one field, which is why callers may read f[0] unchecked. The views point
// into the line, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Accepts the whole text or nothing: "0" and "42" pass, while "", "007", "+5" and "12a" do not. A
// value too large for T is refused as well, for example 4294967296 for a uint32_t.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The cut comes before the escaping; the other way round it could split a "%0A" in the middle. 512
// control bytes therefore become 1,536 on the wire, which kMaxLineBytes allows for.
std::string Field(std::string_view text) { return EscapeField(CutUtf8(text, kMaxFieldBytes)); }

std::string JobLine(const Job& job) {
  return "job\t" + Field(job.id) + "\t" + Field(job.document) + "\t" + std::to_string(job.pages) + "\t" +
         Field(job.submitted) + "\t" + Field(job.state) + "\n";
}

// Returning false lets a caller report and leave in a single statement; a null error pointer just
// drops the reason.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Fills text fields from escaped ones; false when one is malformed or
// longer than a sender may make it.
bool Unescape(std::string_view field, std::string& into) {
  std::optional<std::string> text = UnescapeField(field);
  // The limit applies to the unescaped text, matching the sender, which cuts before it escapes.
  if (!text || text->size() > kMaxFieldBytes) return false;
  into = std::move(*text);
  return true;
}

// Each kind is matched together with its exact number of fields, so a known word with a field too
// many or too few ends up as an unknown line. The reply may be partly filled when this returns
// false; DecodeReply then discards it.
bool ReadLine(const std::vector<std::string_view>& f, Reply& reply, bool& ended, std::string* error) {
  const std::string_view kind = f[0];
  if (kind == "status" && f.size() == 6) {
    reply.kind = Reply::Kind::kStatus;
    Status& s = reply.status;
    if (f[1] != "0" && f[1] != "1") return Fail(error, "a status line with a bad login flag");
    s.loggedIn = f[1] == "1";
    if (!Unescape(f[2], s.server) || !Unescape(f[3], s.user)) return Fail(error, "a status line with a bad field");
    // An empty field means the balance is not known and leaves it unset, which differs from a
    // balance of 0.
    if (!f[4].empty()) {
      // The sign is taken off first so that the leading-zero rule sees the digits: "-250" is read
      // as 250 and negated, and "-05" is refused.
      const std::string_view digits = f[4][0] == '-' ? f[4].substr(1) : f[4];
      const auto magnitude = ParseNumber<int64_t>(digits);
      if (!magnitude) return Fail(error, "a status line with a bad balance");
      s.balance = f[4][0] == '-' ? -*magnitude : *magnitude;
    }
    const auto waiting = ParseNumber<uint32_t>(f[5]);
    if (!waiting) return Fail(error, "a status line with a bad job count");
    s.jobsWaitingToUpload = *waiting;
    return true;
  }
  if (kind == "job" && f.size() == 6) {
    reply.kind = Reply::Kind::kJobs;
    // Tested before the job is added, so 1,000 jobs pass and the next one fails the whole reply.
    if (reply.jobs.size() >= kMaxListedJobs) return Fail(error, "more jobs than a list holds");
    Job job;
    const auto pages = ParseNumber<uint32_t>(f[3]);
    if (!pages || !Unescape(f[1], job.id) || !Unescape(f[2], job.document) || !Unescape(f[4], job.submitted) ||
        !Unescape(f[5], job.state)) {
      return Fail(error, "a job line with a bad field");
    }
    job.pages = *pages;
    reply.jobs.push_back(std::move(job));
    return true;
  }
  if ((kind == "result" || kind == "error") && f.size() == 3) {
    reply.kind = kind == "result" ? Reply::Kind::kResult : Reply::Kind::kError;
    // Codes may be negative, so the sign is split off here as for the balance.
    const bool negative = !f[1].empty() && f[1][0] == '-';
    const auto code = ParseNumber<int>(negative ? f[1].substr(1) : f[1]);
    if (!code || !Unescape(f[2], reply.result.message)) return Fail(error, "a result line with a bad field");
    reply.result.code = negative ? -*code : *code;
    return true;
  }
  if (kind == "end" && f.size() == 2) {
    const auto total = ParseNumber<uint32_t>(f[1]);
    if (!total) return Fail(error, "an end line with a bad count");
    reply.totalJobs = *total;
    // Tells DecodeReply that nothing may follow this line.
    ended = true;
    return true;
  }
  return Fail(error, "an unknown reply line");
}

}  // namespace

const char* CommandName(Command command) {
  for (const NamedCommand& c : kCommands) {
    if (c.command == command) return c.name;
  }
  return "";
}

// The match is exact and case-sensitive: "status" is found, "Status" is not.
std::optional<Command> CommandFromName(std::string_view name) {
  for (const NamedCommand& c : kCommands) {
    if (name == c.name) return c.command;
  }
  return std::nullopt;
}

uint32_t ReplyTimeoutMs(Command command) {
  for (const NamedCommand& c : kCommands) {
    if (c.command == command) return c.replyTimeoutMs;
  }
  return 10000;
}

std::string ControlAddress(const std::string& instanceName, uid_t uid) {
  return platform::InstanceSocket::AddressName(instanceName, uid) + ".control";
}

// '%' itself has to be escaped, or a literal "%41" in the data would come back as "A". LF becomes
// "%0A" and '%' becomes "%25"; bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
std::string EscapeField(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '%' || byte < 0x20 || byte == 0x7f) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts what EscapeField writes, so hex digits must be upper case: "%0A" gives LF, "%0a" is
// refused.
std::optional<std::string> UnescapeField(std::string_view field) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;  // must have been escaped
    if (byte != '%') {
      out += field[i];
      continue;
    }
    // Both digits must lie inside the field: in "%4" the index 2 equals the size and the field is
    // refused, while "%41" has size 3 and gives "A".
    if (i + 2 >= field.size()) return std::nullopt;
    const int high = hex(field[i + 1]);
    const int low = hex(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step then passes the '%'.
    i += 2;
  }
  return out;
}

std::string CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // The byte at this index is the first one dropped. For "aé" (61 C3 A9) and a limit of 2 it is
  // A9, a continuation byte, so the end moves back to 1 and only "a" is kept.
  size_t end = max;
  // Back to the first byte of the sequence that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string EncodeRequest(const Request& request) {
  std::string line = std::to_string(kProtocolVersion) + "\t" + CommandName(request.command);
  // Only a drop carries an argument; one set for another command is left out, since DecodeRequest
  // would refuse the extra field.
  if (request.command == Command::kDrop) line += "\t" + EscapeField(request.argument);
  return line;
}

std::optional<Request> DecodeRequest(std::string_view line, std::string* error) {
  const std::vector<std::string_view> f = SplitFields(line);
  // The version is compared before anything else, so a command speaking another version is told so
  // rather than getting a complaint about its fields.
  if (f[0] != std::to_string(kProtocolVersion)) {
    Fail(error, "this daemon speaks version " + std::to_string(kProtocolVersion) + " of the control protocol");
    return std::nullopt;
  }
  const std::optional<Command> command = f.size() >= 2 ? CommandFromName(f[1]) : std::nullopt;
  if (!command) {
    Fail(error, "unknown request");
    return std::nullopt;
  }
  Request request;
  request.command = *command;
  // The count includes the version and the name. A status request ending in a TAB has three
  // fields, the last one empty, and is refused.
  const size_t expected = *command == Command::kDrop ? 3 : 2;
  if (f.size() != expected) {
    Fail(error, std::string("the request ") + CommandName(*command) + " has the wrong number of fields");
    return std::nullopt;
  }
  if (*command == Command::kDrop) {
    std::optional<std::string> id = UnescapeField(f[2]);
    // The size is checked after unescaping, so an id of 512 bytes is accepted even when each byte
    // took three on the wire.
    if (!id || id->empty() || id->size() > kMaxJobIdBytes) {
      Fail(error, "a job id must be 1 to " + std::to_string(kMaxJobIdBytes) + " bytes");
      return std::nullopt;
    }
    request.argument = std::move(*id);
  }
  return request;
}

std::string EncodeReply(const Reply& reply) {
  std::string text;
  uint32_t total = 0;
  switch (reply.kind) {
    case Reply::Kind::kStatus: {
      const Status& s = reply.status;
      text = std::string("status\t") + (s.loggedIn ? "1" : "0") + "\t" + Field(s.server) + "\t" + Field(s.user) +
             "\t" + (s.balance ? std::to_string(*s.balance) : std::string()) + "\t" +
             std::to_string(s.jobsWaitingToUpload) + "\n";
      break;
    }
    case Reply::Kind::kJobs: {
      // The total is never less than the number of jobs held, because DecodeReply refuses an end
      // line that counts fewer than were listed.
      total = reply.totalJobs > reply.jobs.size() ? reply.totalJobs : static_cast<uint32_t>(reply.jobs.size());
      // Room is kept for the end line.
      const size_t endBytes = 5 + std::to_string(total).size();
      uint32_t listed = 0;
      for (const Job& job : reply.jobs) {
        std::string line = JobLine(job);
        // The end line takes 5 bytes for "end", TAB and LF plus the digits, so 9 for a total of
        // 1200. Stopping at the first job that does not fit, rather than skipping it, keeps the
        // list an unbroken run from the start.
        if (listed == kMaxListedJobs || text.size() + line.size() + endBytes > kMaxReplyBytes) break;
        text += line;
        ++listed;
      }
      break;
    }
    case Reply::Kind::kResult:
    case Reply::Kind::kError:
      text = std::string(reply.kind == Reply::Kind::kResult ? "result\t" : "error\t") +
             std::to_string(reply.result.code) + "\t" + Field(reply.result.message) + "\n";
      break;
  }
  // The total counts all jobs, so a reader can tell a shortened list: 1,000 job lines followed by
  // a total of 1200 means 200 were not listed. For the other kinds it is 0.
  return text + "end\t" + std::to_string(total) + "\n";
}

// Walks the text one line at a time, with start at the first unread byte. The flags ended and
// single, with the jobs gathered so far, decide whether the next line is still allowed.
std::optional<Reply> DecodeReply(std::string_view text, std::string* error) {
  if (text.size() > kMaxReplyBytes) {
    Fail(error, "the reply is longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    return std::nullopt;
  }
  Reply reply;
  reply.kind = Reply::Kind::kJobs;  // a list may hold no job line at all
  bool ended = false;
  bool single = false;  // a status, result or error line was read
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    // A last line without LF is not parsed; start then stays short of the end, and the check after
    // the loop refuses the reply as cut off.
    if (lf == std::string_view::npos) break;
    // The length includes the LF, as kMaxLineBytes does.
    if (lf + 1 - start > kMaxLineBytes) {
      Fail(error, "a reply line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
      return std::nullopt;
    }
    if (ended) {
      Fail(error, "text after the end line");
      return std::nullopt;
    }
    const std::vector<std::string_view> fields = SplitFields(text.substr(start, lf - start));
    // ReadLine does not say which kind it read, so a grown list is the sign of a job line.
    const size_t jobsBefore = reply.jobs.size();
    if (!ReadLine(fields, reply, ended, error)) return std::nullopt;
    // One kind per reply: jobs alone, or one status, result or error line.
    const bool job = reply.jobs.size() > jobsBefore;
    // Refuses a second single line, a job after a status, and a result after a job. The end line
    // is exempt, since it may follow either form.
    if (!ended && (single || (!job && !reply.jobs.empty()))) {
      Fail(error, "a reply that mixes kinds of lines");
      return std::nullopt;
    }
    if (!ended && !job) single = true;
    start = lf + 1;
  }
  // Text cut between two lines is caught here because the end line was not seen, and so is empty
  // text. A lone end line with total 0 passes as an empty job list.
  if (!ended || start != text.size()) {
    Fail(error, "the reply ends before its end line");
    return std::nullopt;
  }
  if (reply.totalJobs < reply.jobs.size()) {
    Fail(error, "the end line counts fewer jobs than were listed");
    return std::nullopt;
  }
  return reply;
}

}  // namespace control
