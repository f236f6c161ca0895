// rastertovexa: the CUPS filter of the virtual printer. It plays the printer
// driver for the plug-in: every page of the job's raster is handed to
// libVexuUni.so, which captures it for the print service. No printer is
// behind this queue: standard output carries only the receipt for the
// queue's backend `vexa` (JobReceipt.h), which holds the job while the
// owner's daemon is not running and fails it when the document did not
// reach the daemon whole. The exit code is 0 only for a job passed on whole.
// SIGTERM (a cancel) stops the job at once; the daemon discards it.
//
//   rastertovexa job-id user title copies options [file]
//
// The job's pages go to the daemon of the job's owner (argv[2]), through
// that user's own pipe; the plug-in learns the uid from VEXA_DAEMON_UID.
//
// The queue's option VexaPngSpeed (Standard, Fast) reaches the plug-in as
// VEXA_PNG_SPEED.
//
// Environment: VEXA_PLUGIN_PATH (the plug-in, else beside this program, else
// the installed one). Pages reach the daemon as sealed memory files passed
// over the pipe, never through a folder.
//
// The daemon's answer to the end of the document is the job's outcome:
// uploaded completes it; kept in the daemon's outbox completes it with an
// INFO: line saying so; refused or discarded, a page it refused or that
// could not be written, or no answer within its bound fail it (the plug-in's
// ERROR: lines say why, the receipt says failed, the backend aborts it). A
// daemon that is not there, does not answer StartDoc (starting, quitting),
// or goes away during the document holds the job, as no daemon does.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "intake/PipeClient.h"
#include "intake/PipeProtocol.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/JobReceipt.h"
#include "tools/rastertovexa/RasterJob.h"

#ifndef VEXA_PLUGIN_INSTALLED
#define VEXA_PLUGIN_INSTALLED "/usr/local/lib/vexa/libVexuUni.so"
#endif

namespace {

// Set by SIGTERM, read by the job between rows and pages.
volatile std::sig_atomic_t g_cancelled = 0;

void OnTerminate(int) { g_cancelled = 1; }

void CatchCancel() {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking wait returns and the flag is seen
  // A backend that went away shows as a failed write of the receipt.
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    std::perror("WARNING: a cancel may not stop the job cleanly");
}

// Whether the owner's own daemon listens, to tell a refusal from absence.
bool DaemonListens(uid_t owner) {
  const char* name = std::getenv("VEXA_PIPE_NAME");
  CPipeClient probe(name && *name ? name : pipe_protocol::kPipeName, owner);
  return probe.Open();
}

// The uid of a local account, or nothing (a remote or unknown user has no
// daemon on this machine).
std::optional<uid_t> LocalUid(const char* user) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwnam_r(user, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return pw.pw_uid;
}

std::string PluginPath() {
  if (const char* p = std::getenv("VEXA_PLUGIN_PATH"); p && *p) return p;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + "libVexuUni.so";
    if (::access(beside.c_str(), R_OK) == 0) return beside;
  }
  return VEXA_PLUGIN_INSTALLED;
}

}  // namespace

int Finish(JobOutcome outcome) {
  if (!WriteReceipt(stdout, outcome)) {
    std::fprintf(stderr, "ERROR: the job's outcome could not be handed to the queue's backend\n");
    return 1;
  }
  return outcome == JobOutcome::kDone ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return 1;
  }
  CatchCancel();
  int fd = 0;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror("ERROR: cannot open the print file");
      return Finish(JobOutcome::kFailed);
    }
  }
  const std::optional<uid_t> owner = LocalUid(argv[2]);
  if (!owner) {
    std::fprintf(stderr, "ERROR: the job's owner \"%s\" is no local user, so no VexaPrintDaemon serves it\n", argv[2]);
    if (fd > 0) ::close(fd);
    return Finish(JobOutcome::kFailed);
  }
  ::setenv(pipe_protocol::kDaemonUidVariable, std::to_string(*owner).c_str(), 1);

  const char* printer = std::getenv("PRINTER");
  CJobOptions options =
      CJobOptions::Parse(argv[5], std::atoi(argv[4]), printer ? printer : "VexaPrint", std::getenv("PPD"));
  // The plug-in reads the encoding wanted for the job's pages at StartDoc.
  ::setenv("VEXA_PNG_SPEED", options.fastPng ? "Fast" : "Standard", 1);
  const auto jobId = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  CRasterJob job(std::move(options), Utf8ToUtf16(argv[3]), jobId);
  job.SetCancelFlag(&g_cancelled);

  CDriverHost host;
  CRasterJob::Result result = CRasterJob::Result::kFailed;
  if (host.Load(PluginPath())) result = job.Run(fd, host);
  host.Unload();
  if (fd > 0) ::close(fd);

  switch (result) {
    case CRasterJob::Result::kDone:
      return Finish(JobOutcome::kDone);
    case CRasterJob::Result::kNotAccepted:
      std::fprintf(stderr, "ERROR: VexaPrintDaemon of user %s did not accept the document; see its event log\n",
                   argv[2]);
      return Finish(JobOutcome::kFailed);
    case CRasterJob::Result::kNoDaemon:
      // Held as without a daemon: nothing was taken, so a restart once the
      // daemon runs prints the job once.
      std::fprintf(stderr, "STATE: +%s\n", CRasterJob::kNoDaemonReason);
      if (DaemonListens(*owner)) {
        std::fprintf(stderr,
                     "ERROR: VexaPrintDaemon of user %s did not answer (it is starting, quitting or busy); "
                     "restart the job once it runs\n",
                     argv[2]);
      } else {
        std::fprintf(stderr, "ERROR: VexaPrintDaemon is not running for user %s; start it, then restart the job\n",
                     argv[2]);
      }
      return Finish(JobOutcome::kNoDaemon);
    case CRasterJob::Result::kDaemonGone:
      std::fprintf(stderr, "STATE: +%s\n", CRasterJob::kNoDaemonReason);
      std::fprintf(stderr,
                   "ERROR: VexaPrintDaemon of user %s went away before it took the document (it quit or restarted); "
                   "start it, then restart the job\n",
                   argv[2]);
      return Finish(JobOutcome::kNoDaemon);
    case CRasterJob::Result::kCancelled:
      std::fprintf(stderr, "INFO: cancelled; the document is not passed on\n");
      // Ended as the signal asked, now that nothing is left behind.
      ::signal(SIGTERM, SIG_DFL);
      ::raise(SIGTERM);
      return 1;
    case CRasterJob::Result::kFailed:
      break;
  }
  return Finish(JobOutcome::kFailed);
}
