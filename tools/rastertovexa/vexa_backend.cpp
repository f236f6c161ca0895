// vexa: the backend of the virtual printer's queue (device URI "vexa:/").
// There is no device: rastertovexa hands every page to the job owner's
// VexaPrintDaemon itself. The backend only reads the filter's receipts and
// answers with the exit code that lets CUPS do the right thing: done, hold
// the job while no daemon runs (so the user can restart it once it does),
// or fail it under the queue's error policy.
//
//   vexa                                  lists the device, for lpinfo
//   vexa job-id user title copies options [file]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "tools/rastertovexa/JobReceipt.h"

int main(int argc, char** argv) {
  if (argc == 1) {
    std::puts("direct vexa:/ \"VexaPrint\" \"VexaPrint virtual printer\" \"MFG:Vexa;MDL:VexaPrint;\" \"\"");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return 1;
  }
  int fd = 0;
  if (argc == 7 && (fd = ::open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
    std::perror("ERROR: cannot open the print file");
    return 1;
  }
  const JobOutcome outcome = ReadReceipts(fd);
  if (fd > 0) ::close(fd);
  const char* said = outcome == JobOutcome::kDone       ? "the document was passed on"
                     : outcome == JobOutcome::kNoDaemon ? "held until the user's VexaPrintDaemon runs"
                                                        : "the document was not passed on";
  std::fprintf(stderr, "DEBUG: vexa backend: %s\n", said);
  return BackendExitCode(outcome);
}
