#pragma once
// A cupsd of the test's own: configuration, spool, logs and a copy of the
// filter and the plug-in in a scratch folder, listening on a socket there,
// with the filter's environment pointing at the given pipe name. Started by
// the constructor (from /, running its filters as lp), stopped by SIGTERM to
// its own pid in the destructor. Sets CUPS_SERVER for this process.
//
// With ownServerBin the daemon's program folder is a scratch copy of the
// system's (links to its filters and backends), so that an installer can put
// a filter or a backend into it without touching the system. A backendFile
// is copied into that folder's backends (which implies ownServerBin).
//
// env adds to the filters' environment (SetEnv).
//
// With authenticatedPolicy the configuration also holds the operation
// policy "authenticated" as Debian's stock cupsd.conf has it (creating a job
// needs a login; on the local socket cupsd takes the peer's credentials) and
// Basic as the default authentication, for queues made with
// -o printer-op-policy=authenticated.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Wait.h"
#include "tests/tools/ToolsTestSupport.h"

namespace tools_test {

struct CupsdSetup {
  std::string pipeName;
  std::string filterFile;
  std::string pluginFile;
  bool ownServerBin = false;
  // The plug-in the filter loads; empty: the copy made in the scratch folder.
  std::string pluginPath;
  std::string backendFile;
  bool authenticatedPolicy = false;
  // More of the filters' environment (name, value).
  std::vector<std::pair<std::string, std::string>> env = {};
};

inline constexpr char kAuthenticatedPolicy[] =
    "<Policy authenticated>\n"
    "  JobPrivateAccess default\n  JobPrivateValues default\n"
    "  SubscriptionPrivateAccess default\n  SubscriptionPrivateValues default\n"
    "  <Limit Create-Job Print-Job Print-URI Validate-Job>\n    AuthType Default\n    Order deny,allow\n  </Limit>\n"
    "  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes"
    " Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job"
    " Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>\n"
    "    AuthType Default\n    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
    "  <Limit Cancel-Job CUPS-Authenticate-Job>\n"
    "    AuthType Default\n    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
    "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
    "</Policy>\n";

class PrivateCupsd {
 public:
  PrivateCupsd(const ScratchFolder& root, const CupsdSetup& setup) : m_root(root) {
    namespace fs = std::filesystem;
    for (const char* d : {"conf", "spool", "tmp", "cache", "state", "log", "bin", "pages"}) fs::create_directory(root / d);
    // The filters run as lp and need their temporary folder and the page folder.
    for (const char* d : {"tmp", "pages"}) fs::permissions(root / d, fs::perms(01777));
    // cupsd runs a filter only from a root-owned folder that no one else
    // may write, and as lp: the build tree is copied out.
    for (const std::string& f : {setup.filterFile, setup.pluginFile}) {
      const std::string to = root / ("bin/" + fs::path(f).filename().string());
      fs::copy_file(f, to, fs::copy_options::overwrite_existing);
      fs::permissions(to, fs::perms(0755));
    }
    fs::permissions(root / "bin", fs::perms(0755));
    m_serverBin = "/usr/lib/cups";
    if (setup.ownServerBin || !setup.backendFile.empty()) {
      m_serverBin = root / "serverbin";
      const std::set<std::string> own = {"filter", "backend"};
      for (const std::string& d : own) fs::create_directories(m_serverBin + "/" + d);
      for (const auto& e : fs::directory_iterator("/usr/lib/cups"))
        if (!own.count(e.path().filename())) fs::create_symlink(e.path(), m_serverBin + "/" + e.path().filename().string());
      // Our own programs, should the package be installed on this machine,
      // are left out: the test decides which of them its cupsd has.
      const std::set<std::string> ours = {"rastertovexa", "vexa"};
      for (const std::string& d : own)
        for (const auto& e : fs::directory_iterator("/usr/lib/cups/" + d))
          if (!ours.count(e.path().filename()))
            fs::create_symlink(e.path(), m_serverBin + "/" + d + "/" + e.path().filename().string());
      if (!setup.backendFile.empty()) {
        // cupsd runs a backend that is not 0700 as lp, as it should this one.
        const std::string to = m_serverBin + "/backend/vexa";
        fs::copy_file(setup.backendFile, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms(0755));
      }
    }
    const std::string plugin = setup.pluginPath.empty() ? root / "bin/libVexuUni.so" : setup.pluginPath;
    m_socket = root / "cups.sock";
    WriteFile(root / "conf/cupsd.conf",
              "Listen " + m_socket + "\nLogLevel debug\nWebInterface No\nBrowsing No\n" +
              std::string(setup.authenticatedPolicy ? "DefaultAuthType Basic\n" : "DefaultAuthType None\n") +
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n" +
                  (setup.authenticatedPolicy ? kAuthenticatedPolicy : ""));
    WriteFile(root / "conf/cups-files.conf",
              "ServerRoot " + (root / "conf") + "\nServerBin " + m_serverBin + "\nRequestRoot " + (root / "spool") +
                  "\nTempDir " + (root / "tmp") + "\nCacheDir " + (root / "cache") + "\nStateDir " + (root / "state") +
                  "\nAccessLog " + (root / "log/access_log") + "\nErrorLog " + (root / "log/error_log") +
                  "\nPageLog " + (root / "log/page_log") + "\nPrintcap " + (root / "printcap") + "\nUser lp\nGroup lp\nSetEnv VEXA_PIPE_NAME " +
                  setup.pipeName + "\nSetEnv VEXA_PAGE_TMPDIR " + (root / "pages") + "\nSetEnv VEXA_PLUGIN_PATH " +
                  plugin + "\n" + SetEnvLines(setup.env));
    m_pid = ::fork();
    if (m_pid == 0) {
      if (::chdir("/") != 0) ::_exit(126);
      const std::string conf = root / "conf/cupsd.conf", files = root / "conf/cups-files.conf";
      ::execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setenv("CUPS_SERVER", m_socket.c_str(), 1);
    WaitUntil([&] { return fs::exists(m_socket); });
  }

  ~PrivateCupsd() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }

  static std::string SetEnvLines(const std::vector<std::pair<std::string, std::string>>& env) {
    std::string lines;
    for (const auto& [name, value] : env) lines += "SetEnv " + name + " " + value + "\n";
    return lines;
  }

  bool IsUp() const { return m_pid > 0 && std::filesystem::exists(m_socket); }
  std::vector<std::pair<std::string, std::string>> Env() const { return {{"CUPS_SERVER", m_socket}}; }
  std::string ErrorLog() const { return ReadFile(m_root / "log/error_log"); }
  std::string PageFolder() const { return m_root / "pages"; }
  const std::string& ServerBin() const { return m_serverBin; }

 private:
  const ScratchFolder& m_root;
  std::string m_socket;
  std::string m_serverBin;
  pid_t m_pid = -1;
};

// Waits for a job of the queue to be held, stopped or done.
inline ipp_jstate_t WaitForJob(const char* queue, int id) {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  const bool settled = WaitUntil(
      [&] {
        cups_job_t* jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
        for (int k = 0; k < n; ++k)
          if (jobs[k].id == id) state = jobs[k].state;
        cupsFreeJobs(n, jobs);
        return state == IPP_JSTATE_HELD || state >= IPP_JSTATE_STOPPED;
      },
      30000, 20);
  return settled ? state : IPP_JSTATE_PROCESSING;
}

// One attribute of a queue or a job as the test's cupsd reports it over IPP,
// its values joined by commas; empty when it has none.
inline std::string IppAttribute(const std::string& resource, ipp_op_t operation, const char* name, int jobId = 0) {
  ipp_t* request = ippNewRequest(operation);
  const std::string uri = "ipp://localhost" + resource;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  if (jobId) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, resource.c_str());
  char values[4096] = "";
  if (ipp_attribute_t* attr = response ? ippFindAttribute(response, name, IPP_TAG_ZERO) : nullptr)
    ippAttributeString(attr, values, sizeof(values));
  ippDelete(response);
  return values;
}

inline std::string PrinterAttribute(const std::string& queue, const char* name) {
  return IppAttribute("/printers/" + queue, IPP_OP_GET_PRINTER_ATTRIBUTES, name);
}

inline std::string JobAttribute(const std::string& queue, int id, const char* name) {
  return IppAttribute("/printers/" + queue, IPP_OP_GET_JOB_ATTRIBUTES, name, id);
}

}  // namespace tools_test
