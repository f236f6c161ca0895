/*
 * Runs a program with fork and execve and collects its standard output through a pipe. One loop
 * alternates a non-blocking waitpid with a short poll of the pipe, so a single thread can drain
 * the output, resume a traced child after each stop and enforce the deadline.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

ChildResult RunChild(const ChildOptions& options, int timeoutMs) {
  ChildResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  std::vector<char*> argv, envp;
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(out[1], 1);
    // Groups go first and the uid last, because after setuid to an ordinary user the process may
    // no longer change its groups.
    if (options.asUser && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0))
      _exit(120);
    if (options.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(121);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, read never reports end of file, so this copy is closed
  // before the loop.
  close(out[1]);
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool open = true;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG | __WALL);
    if (done == pid) {
      if (WIFSTOPPED(status)) {
        // The tracer passes every signal on except its own exec stop.
        const int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
        continue;
      }
      result.status = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &result.status, __WALL);
      result.timedOut = true;
      break;
    }
    if (open) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
        if (n <= 0) open = false;
      }
    } else {
      usleep(10000);
    }
  }
  // Output written after the last poll is still in the pipe when the child ends; it is read here
  // unless end of file was already seen.
  char buffer[4096];
  ssize_t n;
  while (open && (n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  return result;
}
