/*
 * Picks the temporary folder; an empty TMPDIR counts as unset.
 */
#include "platform/FileAccess.h"

#include <cstdlib>

namespace platform {

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  return "/tmp";
}

}  // namespace platform
