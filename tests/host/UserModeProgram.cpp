// Stands in for the daemon in user mode: creates its instance socket
// (VEXA_TEST_INSTANCE names it), notes its start in VEXA_TEST_OUT as a file
// "start.<pid>" holding its uid, and waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/InstanceSocket.h"

int main() {
  const char* name = std::getenv("VEXA_TEST_INSTANCE");
  const char* out = std::getenv("VEXA_TEST_OUT");
  if (!name || !out) return 2;
  platform::InstanceSocket instance = platform::InstanceSocket::Create(name, getuid());
  if (!instance.IsOpen()) return 3;
  {
    // Written under another name and renamed, so the test never reads a note half written.
    const std::string note = std::string(out) + "/start." + std::to_string(getpid());
    std::ofstream file(note + ".part");
    file << getuid() << "\n";
    file.close();
    if (!file || std::rename((note + ".part").c_str(), note.c_str()) != 0) return 4;
  }
  for (;;) instance.Wait(platform::kInfinite, nullptr);
}
