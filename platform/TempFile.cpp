/*
 * Lets mkstemps choose the name and create the file in one step, then closes it and returns the
 * path alone.
 */
#include "platform/TempFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string CreateUniqueTempFile(const std::string& folder) {
  std::string pattern = folder + "/XXXXXX.tmp";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps replaces the X's in the buffer; 4 is the length of ".tmp" behind them.
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return std::string();
  ::close(fd);
  return std::string(name.data());
}

}  // namespace platform
