/*
 * Prefixes the product title with "Global\" and appends a dot and VEXA_DAEMON_NAME, where an empty
 * variable counts as unset.
 */
#include "tools/vexa/DaemonName.h"

#include <cstdlib>

#include "host/ServiceTexts.h"

namespace vexa {

std::string DaemonInstanceName() {
  std::string name = std::string("Global\\") + host::ServiceString(host::kIdsProductTitle);
  const char* variant = std::getenv("VEXA_DAEMON_NAME");
  if (variant && *variant) name += std::string(".") + variant;
  return name;
}

}  // namespace vexa
