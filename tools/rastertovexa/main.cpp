// rastertovexa: the CUPS filter of the virtual printer. It plays the printer
// driver for the plug-in: every page of the job's raster is handed to
// libVexuUni.so, which captures it for the print service. Nothing is
// written to standard output: no printer is behind this queue.
//
//   rastertovexa job-id user title copies options [file]
//
// Environment: VEXA_PLUGIN_PATH (the plug-in, else beside this program, else
// the installed one), VEXA_PAGE_TMPDIR (where page files go, else /var/tmp,
// a folder the print service's user can reach).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "intake/PipeProtocol.h"
#include "tools/rastertovexa/DriverHost.h"
#include "tools/rastertovexa/RasterJob.h"

#ifndef VEXA_PLUGIN_INSTALLED
#define VEXA_PLUGIN_INSTALLED "/usr/local/lib/vexa/libVexuUni.so"
#endif

namespace {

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
