/*
 * Derives a creation mode from the umask: 022 gives 0644.
 */
#include "platform/FileMode.h"

#include <sys/stat.h>

namespace platform {

unsigned UsualFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace platform
