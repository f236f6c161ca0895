#pragma once
// A D-Bus session bus of the test's own: dbus-daemon started on a socket in
// a scratch folder and stopped again, so that no test reaches the desktop's
// bus.
//
//   CPrivateSessionBus bus;
//   ASSERT_TRUE(bus.Start()) << "dbus-daemon missing";
//   QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "test");
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

class CPrivateSessionBus {
 public:
  CPrivateSessionBus() {
    char pattern[] = "/tmp/vexa-bus-XXXXXX";
    if (mkdtemp(pattern)) m_dir = pattern;
  }
  ~CPrivateSessionBus() {
    Stop();
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }
  CPrivateSessionBus(const CPrivateSessionBus&) = delete;
  CPrivateSessionBus& operator=(const CPrivateSessionBus&) = delete;

  // True once the bus accepts connections (within 10 s).
  bool Start() {
    if (m_dir.empty()) return false;
    const std::string socket = m_dir + "/bus";
    m_address = "unix:path=" + socket;
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                                     "--address=" + m_address};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      // The socket's file appears at bind, before the daemon listens: only
      // a connect that succeeds says it accepts.
      if (Accepts(socket)) return true;
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  const std::string& Address() const { return m_address; }

 private:
  static bool Accepts(const std::string& socket) {
    sockaddr_un address{};
    if (socket.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
  }

  std::string m_dir;
  std::string m_address;
  pid_t m_pid = -1;
};
