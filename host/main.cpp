// VexaPrintDaemon: service, system-mode launcher and per-user tray program
// in one executable.
#include "host/DaemonEntry.h"

int main(int argc, char** argv) { return host::DaemonMain(argc, argv); }
