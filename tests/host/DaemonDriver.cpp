// Stands in for the installed daemon where the service would touch the real
// system: the same entry, with the unit's root folder from VEXA_TEST_ROOT.
#include <cstdlib>

#include "host/DaemonEntry.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("VEXA_TEST_ROOT");
  if (!root) return 2;
  return host::DaemonMain(argc, argv, [root] {
    host::ServiceOptions options;
    options.root = root;
    options.controlSystemd = false;
    options.executable = "/bin/false";
    return options;
  });
}
