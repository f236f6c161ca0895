// Stands in for the daemon's entry in system mode. Test settings come from
// the environment (never from the product): VEXA_TEST_ROOT (the unit's root
// folder), VEXA_TEST_LAUNCH (the program to start), VEXA_TEST_SESSION (a
// file: the seat's user id on the first line, then the session's
// environment, one NAME=value a line; absent or empty: nobody logged in),
// VEXA_TEST_OWN_UNIT (the unit this process claims to run in; unset: asks
// systemd), VEXA_TEST_SCOPE_BUS (the D-Bus address of a stand-in service
// manager that makes the scopes).
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "host/VexaDaemonSvcModule.h"

namespace {

class FileSessionSource final : public platform::ISessionSource {
 public:
  explicit FileSessionSource(std::string path) : m_path(std::move(path)) {}
  std::optional<platform::ActiveSession> ActiveSeatSession() override {
    std::ifstream in(m_path);
    std::string line;
    if (!std::getline(in, line) || line.empty()) return std::nullopt;
    platform::ActiveSession session;
    session.uid = static_cast<uid_t>(std::stoul(line));
    while (std::getline(in, line)) {
      if (!line.empty()) session.environment.push_back(line);
    }
    return session;
  }

 private:
  std::string m_path;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  host::ServiceOptions options;
  options.root = Env("VEXA_TEST_ROOT");
  options.controlSystemd = false;
  if (!Env("VEXA_TEST_LAUNCH").empty()) options.executable = Env("VEXA_TEST_LAUNCH");
  options.sessions = std::make_unique<FileSessionSource>(Env("VEXA_TEST_SESSION"));
  if (std::getenv("VEXA_TEST_OWN_UNIT")) options.ownUnit = [] { return Env("VEXA_TEST_OWN_UNIT"); };
  options.scopeBus = Env("VEXA_TEST_SCOPE_BUS");
  options.pollMs =
      Env("VEXA_TEST_POLL_MS").empty() ? 5000 : static_cast<uint32_t>(std::stoul(Env("VEXA_TEST_POLL_MS")));
  host::CVexaDaemonSvcModule module(std::move(options));
  if (host::IsServiceRegistrationCommandLine(argc, argv)) {
    module.WinMain(argc, argv);
    return 0;
  }
  return module.WinMain(argc, argv);
}
