#include "platform/Elevation.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

constexpr char kDefaultElevator[] = "/usr/bin/pkexec";
constexpr long kPollNanoseconds = 20L * 1000 * 1000;
// The kernel keeps this much of a program's file name as the process name.
constexpr size_t kProcessNameLength = 15;

std::string ProcessName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1, kProcessNameLength);
}

// The current name of a child; empty when it cannot be read.
std::string CurrentName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

ElevatedStart FromStatus(int status) {
  if (!WIFEXITED(status)) return ElevatedStart::kFailed;
  const int code = WEXITSTATUS(status);
  // pkexec's own answers when the user or the policy said no.
  if (code == 126 || code == 127) return ElevatedStart::kRefused;
  return ElevatedStart::kStarted;
}

enum class ChildState { kRunning, kEnded, kLost };

// kLost: the child cannot be waited for (someone else reaped it).
ChildState Reap(pid_t pid, int options, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, options);
    if (r == pid) return ChildState::kEnded;
    if (r == 0) return ChildState::kRunning;
    if (errno != EINTR) return ChildState::kLost;
  }
}

}  // namespace

std::string ElevatorPath() {
  const char* configured = std::getenv("VEXA_ELEVATOR");
  if (configured && configured[0] == '/') return configured;
  return kDefaultElevator;
}

ElevatedStart StartElevated(const std::string& program, const std::function<void()>& idle,
                            std::function<void()> done) {
  const std::string elevator = ElevatorPath();
  std::string programArg = program;
  std::string elevatorArg = elevator;
  char* argv[] = {elevatorArg.data(), programArg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    if (done) done();
    return ElevatedStart::kFailed;
  }
  pid_t pid = -1;
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = ::posix_spawn(&pid, elevator.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (done) done();
    return ElevatedStart::kFailed;
  }

  const std::string elevatorName = ProcessName(elevator);
  for (;;) {
    int status = 0;
    const ChildState state = Reap(pid, WNOHANG, status);
    if (state != ChildState::kRunning) {
      if (done) done();
      return state == ChildState::kEnded ? FromStatus(status) : ElevatedStart::kFailed;
    }
    const std::string name = CurrentName(pid);
    if (!name.empty() && name != elevatorName) break;
    if (idle) idle();
    const timespec step{0, kPollNanoseconds};
    ::nanosleep(&step, nullptr);
  }

  // The program runs now; whoever outlives it cleans up after it.
  std::thread([pid, done = std::move(done)] {
    int status = 0;
    Reap(pid, 0, status);
    if (done) done();
  }).detach();
  return ElevatedStart::kStarted;
}

}  // namespace platform
