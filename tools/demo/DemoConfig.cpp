// vexa-demo-config: writes the configuration file the daemon reads at start
// for the demo: the simulator's address, and an account that logs in at
// once. The password comes on standard input, so that it never shows in
// the process list, and is stored enciphered like every saved password.
//
//   printf '%s\n' "$password" | vexa-demo-config FILE --ip 127.0.0.1 --port 40123 --account demo
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "serialization/Strings.h"
#include "settings/Settings.h"

namespace {

constexpr char kUsage[] =
    "usage: vexa-demo-config FILE --ip ADDR --port N --account NAME [--show-tip 0|1] < password\n";
// Identity type of the account: its user name.
constexpr int32_t kByUserName = 4;

bool ParsePort(const std::string& text, uint32_t& port) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value == 0 || value > 65535) return false;
  port = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string file = argv[1];
  std::string ip, account;
  uint32_t port = 0;
  int32_t showTip = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--ip" && hasValue) {
      ip = argv[++i];
    } else if (arg == "--port" && hasValue && ParsePort(argv[i + 1], port)) {
      ++i;
    } else if (arg == "--account" && hasValue) {
      account = argv[++i];
    } else if (arg == "--show-tip" && hasValue) {
      showTip = std::string(argv[++i]) == "0" ? 0 : 1;
    } else {
      std::fprintf(stderr, "vexa-demo-config: bad argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  std::string password;
  if (ip.empty() || port == 0 || account.empty() || !std::getline(std::cin, password) || password.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  CSettings& settings = GetSettings();
  settings.Network.Ip = Utf8ToUtf16(ip);
  settings.Network.Port = port;
  settings.Account.ID = Utf8ToUtf16(account);
  settings.Account.Password = Utf8ToUtf16(password);
  settings.Account.AccType = kByUserName;
  settings.Account.SavePassword = 1;
  settings.Account.AutoLogin = 1;
  settings.UI.ShowTip = showTip;
  if (!settings.Save(file)) {
    std::fprintf(stderr, "vexa-demo-config: %s could not be written\n", file.c_str());
    return 1;
  }
  return 0;
}
