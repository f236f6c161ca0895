#pragma once
// OutboxEntry: one job kept in the user's outbox, as the window and the
// control command list it. A snapshot: it does not change when the job's
// state does.
//
//   for (const OutboxEntry& e : session.GetOutbox()) show(e.document, e.pages, OutboxStateName(e.state));
//
// A plain value.
#include <cstdint>
#include <string>

struct OutboxEntry {
  enum class State {
    kWaiting,   // kept, to be sent once a login allows it
    kSending,   // being uploaded now
    kRetrying,  // the last attempt failed on the way (lost link, time-out); tried again after a pause
    kRefused,   // the server answered with a refusal (reason): not tried again until the user asks
    kDamaged,   // its files cannot be read (reason): set aside, never sent
  };
  std::string id;           // stable: the package's name without ".zip"
  std::string document;     // UTF-8
  uint32_t pages = 0;
  int64_t keptAt = 0;       // seconds since the epoch (UTC)
  uint64_t sequence = 0;    // arrival order
  uint32_t attempts = 0;    // uploads begun or tried
  State state = State::kWaiting;
  std::string reason;       // refused: the server's reason; retrying: the last error; damaged: what is wrong
  bool old = false;         // kept longer than the age bound: shown as old, never deleted by itself
  uint64_t bytes = 0;       // the package's size
  std::string packagePath;  // the kept package, for viewing its pages
  int32_t spoolerJobId = 0; // the spooler's job id when the plug-in told it; 0 unknown
};

// "waiting", "sending", "retrying", "refused", "damaged".
const char* OutboxStateName(OutboxEntry::State state);

// What a request about the outbox came to (send, retry, delete).
struct OutboxResult {
  enum class Code { kDone, kNotFound, kNotLoggedIn, kFailed, kOff };
  Code code = Code::kDone;
  std::string reason;  // English: what to tell the user
  explicit operator bool() const { return code == Code::kDone; }
};
