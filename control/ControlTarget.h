#pragma once
// What the `vexa` command may ask of the running per-user daemon. The
// daemon's session core implements it; control::CControlServer calls it on
// its own thread, one request at a time.
//
// Thread safety: every method may be called from the control server's
// thread while the daemon runs; implementations lock what they read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace control {

struct Status {
  bool loggedIn = false;
  std::string server;                     // "host:port" of the configured server
  std::string user;                       // logged-in account, empty when none
  std::optional<int64_t> balance;         // hundredths of the currency unit, when known
  uint32_t jobsWaitingToUpload = 0;       // kept jobs to be uploaded (not refused, not damaged)
};

struct Job {
  std::string id;                         // stable id the user can pass to `vexa drop`
  std::string document;
  uint32_t pages = 0;
  std::string submitted;                  // local time, "YYYY-MM-DD HH:MM:SS"
  std::string state;                      // a short state or reason text
};

struct Result {
  int code = 0;                           // 0 done; otherwise one of the command's exit codes
  std::string message;                    // what to tell the user (UTF-8)
};

class IControlTarget {
 public:
  virtual ~IControlTarget() = default;
  virtual Status GetStatus() = 0;
  virtual std::vector<Job> WaitingDocuments() = 0;   // the server's waiting documents
  virtual std::vector<Job> Outbox() = 0;             // jobs kept locally, oldest first
  virtual Result SendOutbox() = 0;                   // try to upload every kept job now
  virtual Result DropOutboxJob(const std::string& id) = 0;
  virtual Result Login() = 0;                        // with the saved account
  virtual Result Logout() = 0;
  virtual Result ShowWindow() = 0;                   // a headless daemon answers that it has none
};

}  // namespace control
