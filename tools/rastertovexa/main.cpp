// rastertovexa: the CUPS filter of the virtual printer. It plays the printer
// driver for the plug-in: every page of the job's raster is handed to
// libVexuUni.so, which captures it for the print service. Nothing is
// written to standard output: no printer is behind this queue.
//
//   rastertovexa job-id user title copies options [file]
//
// The job's pages go to the daemon of the job's owner (argv[2]), through
// that user's own pipe; the plug-in learns the uid from VEXA_DAEMON_UID.
//
// Environment: VEXA_PLUGIN_PATH (the plug-in, else beside this program, else
// the installed one), VEXA_PAGE_TMPDIR (where page files go, else /var/tmp,
// a folder the print service's user can reach).
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "intake/PipeProtocol.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

#ifndef VEXA_PLUGIN_INSTALLED
#define VEXA_PLUGIN_INSTALLED "/usr/local/lib/vexa/libVexuUni.so"
#endif

namespace {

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

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return 1;
  }
  int fd = 0;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror("ERROR: cannot open the print file");
      return 1;
    }
  }
  const std::optional<uid_t> owner = LocalUid(argv[2]);
  if (!owner) {
    std::fprintf(stderr, "ERROR: the job's owner \"%s\" is no local user, so no VexaPrintDaemon serves it\n", argv[2]);
    if (fd > 0) ::close(fd);
    return 1;
  }
  ::setenv(pipe_protocol::kDaemonUidVariable, std::to_string(*owner).c_str(), 1);
  // The spooler's own temporary folder cannot be entered by the print
  // service's user; page files go where it can reach them.
  const char* pages = std::getenv("VEXA_PAGE_TMPDIR");
  ::setenv("TMPDIR", pages && *pages ? pages : "/var/tmp", 1);

  const char* printer = std::getenv("PRINTER");
  CJobOptions options = CJobOptions::Parse(argv[5], std::atoi(argv[4]), printer ? printer : "VexaPrint");
  const auto jobId = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  CRasterJob job(std::move(options), Utf8ToUtf16(argv[3]), jobId);

  CDriverHost host;
  if (!host.Load(PluginPath())) return 1;
  const int status = job.Run(fd, host);
  host.Unload();
  if (fd > 0) ::close(fd);
  return status;
}
