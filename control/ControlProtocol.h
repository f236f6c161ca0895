#pragma once
// The wire of the control socket, between the `vexa` command and the
// running per-user daemon: one request line, one reply, then the daemon
// closes. Lines are UTF-8 fields separated by TAB and ended by LF; inside a
// field '%', TAB, LF, CR and the other control bytes travel as "%XX".
//
//   request   "1" TAB command [TAB argument] LF          (1: kProtocolVersion)
//   reply     zero or more of
//               "status" TAB loggedIn(0|1) TAB server TAB user TAB balance|"" TAB waiting LF
//               "job" TAB id TAB document TAB pages TAB submitted TAB state LF
//               "result" TAB code TAB message LF
//               "error" TAB code TAB message LF          (the request was refused)
//             then "end" TAB total LF                    (total: jobs the daemon had)
//
// The address is an abstract Unix socket beside the instance socket:
// the instance socket's address with ".control" added. The instance socket
// keeps its one-byte signal; this one carries the conversation. Only the
// daemon's own user is answered (SO_PEERCRED), and the command talks only
// to a listener of its own user.
//
// Bounds: a request line is at most kMaxRequestBytes, its argument at most
// kMaxJobIdBytes once unescaped; every text field of a reply is cut to
// kMaxFieldBytes (at a character boundary), a reply line is at most
// kMaxLineBytes, a list at most kMaxListedJobs jobs and a reply at most
// kMaxReplyBytes. The daemon waits kRequestTimeoutMs for a request and
// kWriteTimeoutMs for the command to take its reply; the command waits
// ReplyTimeoutMs(command) for the whole reply.
//
// Thread safety: pure functions and constants.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/ControlTarget.h"

namespace control {

inline constexpr uint32_t kProtocolVersion = 1;

inline constexpr size_t kMaxJobIdBytes = 512;
inline constexpr size_t kMaxFieldBytes = 512;
// The longest request: "1\tdrop\t" and an id of kMaxJobIdBytes bytes, each
// one escaped, and the LF.
inline constexpr size_t kMaxRequestBytes = 7 + 3 * kMaxJobIdBytes + 1;
// The longest line a sender makes: a job line, its four text fields of
// kMaxFieldBytes each escaped, the largest page count, six words' TABs and
// the LF.
inline constexpr size_t kMaxLineBytes = 3 + 4 * 3 * kMaxFieldBytes + 10 + 5 + 1;
inline constexpr uint32_t kMaxListedJobs = 1000;
inline constexpr size_t kMaxReplyBytes = 1024 * 1024;

inline constexpr uint32_t kRequestTimeoutMs = 2000;
inline constexpr uint32_t kWriteTimeoutMs = 5000;

// The command's exit codes; a daemon's failure may give another code of
// its own (1 to 125), which the command passes on.
enum ExitCode : int {
  kExitDone = 0,
  kExitFailed = 1,      // the daemon answered with a failure
  kExitUsage = 2,       // the command line, or the request, was wrong
  kExitNoInstance = 3,  // no daemon of this user runs (under this name)
  kExitRefused = 4,     // the socket belongs to another user, or we were refused
  kExitNoAnswer = 5,    // no complete answer in time, one that cannot be read, or a
                        // daemon that runs without its control socket
  kExitNotFound = 6,    // the daemon has no such job
  kExitUnsupported = 7, // not with this daemon: no window, no saved account
};

enum class Command { kStatus, kJobs, kOutbox, kSend, kDrop, kLogin, kLogout, kShow };

const char* CommandName(Command command);
std::optional<Command> CommandFromName(std::string_view name);
// How long the command waits for the reply: the daemon may talk to the
// server first (a login, an upload).
uint32_t ReplyTimeoutMs(Command command);

// The control socket's abstract name for an instance name and user.
std::string ControlAddress(const std::string& instanceName, uid_t uid);

struct Request {
  Command command = Command::kStatus;
  std::string argument;  // the id of kDrop; empty otherwise
};

// Without the LF; the caller checks its bounds first.
std::string EncodeRequest(const Request& request);
// One request line without its LF; on failure error says why.
std::optional<Request> DecodeRequest(std::string_view line, std::string* error);

struct Reply {
  enum class Kind { kStatus, kJobs, kResult, kError };
  Kind kind = Kind::kResult;
  Status status;          // kStatus
  std::vector<Job> jobs;  // kJobs: those listed
  uint32_t totalJobs = 0; // kJobs: those the daemon had
  Result result;          // kResult and kError
};

// The whole reply, with the end line, within kMaxReplyBytes: fields cut to
// kMaxFieldBytes, jobs listed while they fit.
std::string EncodeReply(const Reply& reply);
// A whole reply as read up to the end of the stream; nothing (and error)
// when it breaks a bound, lacks its end line or is malformed.
std::optional<Reply> DecodeReply(std::string_view text, std::string* error);

// Field escaping, for the tests and the two ends.
std::string EscapeField(std::string_view text);
std::optional<std::string> UnescapeField(std::string_view field);
// text cut to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string_view text, size_t max);

}  // namespace control
