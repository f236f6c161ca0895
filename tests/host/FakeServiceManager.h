#pragma once
// A stand-in for systemd's manager object on a private bus: the test starts
// its own dbus-daemon, and this object answers StartTransientUnit as the
// manager does (a job path, then the JobRemoved signal with the result the
// test chose), recording each request and what the process to be placed
// was running at the time of the call.
//
// Thread safety: the bus is served on a thread of its own; SetJobResult and
// Calls may be called from the test's thread meanwhile.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScopeCall {
  std::string name, mode, slice, description;
  std::vector<uint32_t> pids;
  std::string exeAtCall;  // /proc/<pid>/exe when the call came
};

class CFakeServiceManager final {
 public:
  explicit CFakeServiceManager(const std::filesystem::path& scratch);
  ~CFakeServiceManager();
  CFakeServiceManager(const CFakeServiceManager&) = delete;
  CFakeServiceManager& operator=(const CFakeServiceManager&) = delete;

  bool IsRunning() const { return m_ready; }
  const std::string& Address() const { return m_address; }
  // The result the start jobs end with: "done", "failed", ...; empty: the
  // manager keeps the call and never answers.
  void SetJobResult(const std::string& result);
  std::vector<ScopeCall> Calls();
  // For the bus thread's handler: keeps the call, gives its job id and result.
  uint32_t Record(const ScopeCall& call, std::string& result);

 private:
  void Serve();

  std::string m_address;
  pid_t m_daemon = -1;
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::string m_jobResult = "done";
  std::vector<ScopeCall> m_calls;
  uint32_t m_jobs = 0;
  std::thread m_thread;
};
