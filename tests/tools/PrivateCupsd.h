#pragma once
// A cupsd of the test's own: configuration, spool, logs and a copy of the
// filter and the plug-in in a scratch folder, listening on a socket there,
// with the filter's environment pointing at the given pipe name. Started by
// the constructor (from /, as lp for its filters), stopped by SIGTERM to its
// own pid in the destructor. Sets CUPS_SERVER for this process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tools/ToolsTestSupport.h"

namespace tools_test {

class PrivateCupsd {
 public:
  PrivateCupsd(const ScratchFolder& root, const std::string& pipeName, const std::string& filterFile,
               const std::string& pluginFile)
      : m_root(root) {
    for (const char* d : {"conf", "spool", "tmp", "cache", "state", "log", "bin", "pages"}) std::filesystem::create_directory(root / d);
    // The filters run as lp and need their temporary folder and the page folder.
    for (const char* d : {"tmp", "pages"}) std::filesystem::permissions(root / d, std::filesystem::perms(01777));
    // cupsd runs a filter only from a root-owned folder that no one else
    // may write, and as lp: the build tree is copied out.
    for (const std::string& f : {filterFile, pluginFile}) {
      const std::string to = root / ("bin/" + std::filesystem::path(f).filename().string());
      std::filesystem::copy_file(f, to, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(to, std::filesystem::perms(0755));
    }
    std::filesystem::permissions(root / "bin", std::filesystem::perms(0755));
    m_socket = root / "cups.sock";
    tools_test::WriteFile(root / "conf/cupsd.conf",
                          "Listen " + m_socket + "\nLogLevel debug\nWebInterface No\nBrowsing No\n"
                          "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                          "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n"
                          "</Policy>\n");
    tools_test::WriteFile(root / "conf/cups-files.conf",
                          "ServerRoot " + (root / "conf") + "\nRequestRoot " + (root / "spool") + "\nTempDir " +
                              (root / "tmp") + "\nCacheDir " + (root / "cache") + "\nStateDir " + (root / "state") +
                              "\nAccessLog " + (root / "log/access_log") + "\nErrorLog " + (root / "log/error_log") +
                              "\nPageLog " + (root / "log/page_log") + "\nUser lp\nGroup lp\n" +
                              "SetEnv VEXA_PIPE_NAME " + pipeName + "\nSetEnv VEXA_PAGE_TMPDIR " + (root / "pages") +
                              "\nSetEnv VEXA_PLUGIN_PATH " + (root / "bin/libVexuUni.so") + "\n");
    m_pid = ::fork();
    if (m_pid == 0) {
      if (::chdir("/") != 0) ::_exit(126);
      const std::string conf = root / "conf/cupsd.conf", files = root / "conf/cups-files.conf";
      ::execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setenv("CUPS_SERVER", m_socket.c_str(), 1);
    for (int i = 0; i < 100 && !std::filesystem::exists(m_socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  ~PrivateCupsd() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }

  bool IsUp() const { return m_pid > 0 && std::filesystem::exists(m_socket); }
  std::vector<std::pair<std::string, std::string>> Env() const { return {{"CUPS_SERVER", m_socket}}; }
  std::string ErrorLog() const { return tools_test::ReadFile(m_root / "log/error_log"); }

 private:
  const ScratchFolder& m_root;
  std::string m_socket;
  pid_t m_pid = -1;
};

}  // namespace tools_test
