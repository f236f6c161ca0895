#pragma once
// Running a program to its end in a test, with both output streams
// captured, an environment of its own, optional standard input and
// optionally as another account (root only).
//
//   const ProgramRun r = RunProgram({"/usr/bin/vexa", "status"}, {"PATH=/usr/bin"});
//   EXPECT_EQ(r.exit, 3) << r.err;
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct ProgramRun {
  int exit = -1;  // -1: killed at the limit or ended by a signal (err says which)
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::string input;        // written to standard input, then closed
  bool asUser = false;      // with uid and gid: setgroups, setgid, setuid
  uid_t uid = 0;
  gid_t gid = 0;
  bool stdoutFull = false;  // standard output is /dev/full
  int limitMs = 30000;
};

inline ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const ProgramOptions& options = {}) {
  ProgramRun result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int full = options.stdoutFull ? open("/dev/full", O_WRONLY) : -1;
    dup2(in[0], 0);
    dup2(options.stdoutFull ? full : out[1], 1);
    dup2(err[1], 2);
    if (options.asUser && (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0))
      _exit(120);
    if (chdir("/") != 0) _exit(121);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty() && write(in[1], options.input.data(), options.input.size()) < 0) {
    result.err = "[standard input could not be written]";
  }
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.limitMs);
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (open > 0) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(out[0]);
  close(err[0]);
  if (open == 0 && WIFEXITED(status)) result.exit = WEXITSTATUS(status);
  if (open > 0) result.err += "\n[killed at the limit]";
  if (WIFSIGNALED(status)) result.err += "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]";
  return result;
}
