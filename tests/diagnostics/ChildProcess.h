#pragma once
// Starting a test program as a child: optionally as another user or under
// a tracer (this process), with its standard output captured.
#include <sys/types.h>

#include <string>
#include <vector>

struct ChildOptions {
  std::vector<std::string> args;         // args[0] is the program path
  std::vector<std::string> environment;  // "NAME=value"; replaces ours
  uid_t uid = 0;                         // with gid: setgid/setuid before exec
  gid_t gid = 0;
  bool asUser = false;
  bool traced = false;                   // PTRACE_TRACEME; signals passed on
};

struct ChildResult {
  bool started = false;
  bool timedOut = false;
  int status = 0;  // as waitpid gives it
  std::string output;
};

// Runs the child to its end (killed after timeoutMs).
ChildResult RunChild(const ChildOptions& options, int timeoutMs);
