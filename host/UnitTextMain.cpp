// vexa-unit-text: prints the service's unit file for an executable path, so
// that the package ships exactly the text "/Service" would write.
//
//   vexa-unit-text /usr/lib/<package>/VexaPrintDaemon OUTPUT
#include <cstdio>
#include <fstream>
#include <string>

#include "host/UnitFile.h"

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] != '/') {
    std::fprintf(stderr, "Usage: %s ABSOLUTE-EXECUTABLE-PATH OUTPUT\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << host::BuildUnitText(argv[1]);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
