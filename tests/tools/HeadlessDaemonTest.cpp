// The daemon program without a window: run as a throwaway local user with
// no display at all (neither DISPLAY nor WAYLAND_DISPLAY nor a Qt platform
// named), once with --headless and once left to find out by itself. A job
// printed with lp through a private cupsd reaches the server simulator; no
// Qt platform plug-in is ever loaded and no crash dump is written. The
// `vexa` command asks that running daemon, as its user and as others.
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/TestAccount.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/support/ReachableCopy.h"
#include "tests/support/Wait.h"
#include "tests/tools/PrivateCupsd.h"
#include "tests/tools/ToolsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using tools_test::PrivateCupsd;
using tools_test::ScratchFolder;

// Runs the daemon program as a child process under a throwaway account and follows printed jobs
// through it to the server simulator. The fixture brings up the simulator, a cupsd with one queue
// and a private copy of the program, in that order, because the later parts need the port and the
// name settled earlier. StartDaemon launches the copy with its standard error in a log, and the
// tests learn of its progress by polling that log. One name, built from the process id, is given
// to cupsd, to the daemon and to the vexa command alike. The daemon's exit status can be read only
// after StopDaemon.
constexpr char kQueue[] = "VexaHeadlessTest";
constexpr char kAccount[] = "zhangwei";
constexpr char kPassword[] = "secret";
// An upper limit for the login and for the upload, two minutes each; a wait ends as soon as the
// awaited log line appears.
constexpr int kLongWaitMs = 120000;

// Counts matches that do not overlap, as the search resumes behind each one: "aa" is found twice
// in "aaaa". The part must not be empty, or the search would stay at the same place.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class HeadlessDaemon : public testing::Test {
 protected:
  // A skip or a failed assertion here leaves the test body out, but TearDown still runs, so it has
  // to cope with a daemon that was never started.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for cupsd and a local user";
    ASSERT_TRUE(user.IsMade());
    ASSERT_TRUE(server.Start());
    name = "vexa-headless-" + std::to_string(::getpid());
    cupsd = std::make_unique<PrivateCupsd>(
        root, tools_test::CupsdSetup{name, VEXA_FILTER_FILE, VEXA_PLUGIN_FILE, false, {}, VEXA_BACKEND_FILE});
    ASSERT_TRUE(cupsd->IsUp());
    std::string ppd = tools_test::ReadFile(VEXA_PPD_FILE);
    // The queue description names the filter without a folder; the absolute path makes this queue
    // use the copy under the scratch folder. The leading space and the closing quote keep the
    // pattern to the end of a filter entry.
    ppd = std::regex_replace(ppd, std::regex(" rastertovexa\""), " " + (root / "bin/rastertovexa") + "\"");
    tools_test::WriteFile(root / "queue.ppd", ppd);
    // With abort-job a job that fails is given up, so it neither stops the queue nor is tried
    // again, and WaitForJob sees a final state.
    ASSERT_EQ(tools_test::Run({"lpadmin", "-p", kQueue, "-E", "-v", "vexa:/", "-P", root / "queue.ppd", "-o",
                               "printer-error-policy=abort-job"},
                              cupsd->Env()),
              0);
    ASSERT_TRUE(tools_test::MakePdf(root / "two.pdf", 2));
    // Comes after server.Start, since the configuration it writes holds the simulator's port.
    ASSERT_TRUE(InstallProgram());
  }
  void TearDown() override { StopDaemon(); }

  // The program copied into a folder of the user's with its language pack
  // and the configuration beside it (the simulator's address, the saved
  // account).
  bool InstallProgram() {
    home = root / "home";
    program = home + "/bin/VexaPrintDaemon";
    // The test runs as root, so each folder has to be handed over to the account. Mode 0700 shuts
    // other accounts out, which is why the second test needs another copy of the command for its
    // stranger.
    for (const std::string& dir : {home, home + "/bin", home + "/run", home + "/tmp"}) {
      fs::create_directories(dir);
      if (::chmod(dir.c_str(), 0700) != 0 || ::chown(dir.c_str(), user.Uid(), user.Gid()) != 0) return false;
    }
    std::vector<std::string> files = {VEXA_DAEMON_PROGRAM, VEXA_COMMAND_FILE};
    // The language packs lie beside the built program and are picked by their extension, so a new
    // language needs no change here.
    for (const auto& f : fs::directory_iterator(fs::path(VEXA_DAEMON_PROGRAM).parent_path()))
      if (f.path().extension() == ".MUI") files.push_back(f.path());
    for (const std::string& f : files) {
      const std::string to = home + "/bin/" + fs::path(f).filename().string();
      fs::copy_file(f, to, fs::copy_options::overwrite_existing);
      if (::chown(to.c_str(), user.Uid(), user.Gid()) != 0) return false;
    }
    tools_test::WriteFile(root / "password", std::string(kPassword) + "\n");
    const std::string config = home + "/bin/VexaPrintDaemon.config";
    // The shell is there only for the redirection: the password arrives on standard input and not
    // in the argument list. The word after the script becomes $0, so $0 is the configuration tool,
    // $1 the file to write, $2 the port, $3 the account and $4 the password file. Through exec the
    // exit status is the tool's own.
    return tools_test::Run({"sh", "-c", "exec \"$0\" \"$1\" --ip 127.0.0.1 --port \"$2\" --account \"$3\" <\"$4\"",
                            VEXA_DEMO_CONFIG, config, std::to_string(server.Port()), kAccount, root / "password"}) ==
               0 &&
           ::chown(config.c_str(), user.Uid(), user.Gid()) == 0;
  }

  // No DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM.
  bool StartDaemon(const std::vector<std::string>& args, const std::string& logName) {
    log = root / logName;
    // Both setpriv and env replace themselves with the next program, so the process id stays the
    // same down to the daemon; Maps and StopDaemon rely on that. Because env -i empties the
    // environment, whatever the daemon needs is listed here, and a display variable of the caller
    // cannot slip in.
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(user.Uid()),
                                     "--regid=" + std::to_string(user.Gid()), "--clear-groups", "env", "-i",
                                     "HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/run", "TMPDIR=" + home + "/tmp",
                                     "VEXA_DAEMON_NAME=" + name, "ASAN_OPTIONS=detect_leaks=0", program};
    // These follow the program's path, so they are the daemon's own arguments and not those of
    // env.
    argv.insert(argv.end(), args.begin(), args.end());
    daemon = tools_test::Spawn(argv, {}, "/dev/null", log);
    // True only once the login is in the log, so a caller can print straight away. On false the
    // log holds what the daemon said.
    return daemon > 0 && WaitUntil([&] { return Logged("logged in as " + std::string(kAccount)); }, kLongWaitMs);
  }
  // Ends the daemon and leaves its wait status in the status field. A second call does nothing, so
  // a test may stop the daemon itself and TearDown can still follow.
  void StopDaemon() {
    if (daemon <= 0) return;
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, &status, 0);
    // The process id is free for reuse once waited for, so it must not be signalled again.
    daemon = -1;
  }
  // Searches the whole log on each call, so an old line counts too; each start in a test therefore
  // gets a log name of its own.
  bool Logged(const std::string& part) const { return tools_test::ReadFile(log).find(part) != std::string::npos; }

  // The shared objects the running daemon has mapped.
  std::string Maps() const { return tools_test::ReadFile("/proc/" + std::to_string(daemon) + "/maps"); }

  // Prints as the daemon's user and returns the job's number, or 0 when lp fails or names no job.
  // From "VexaHeadlessTest-12" it returns 12.
  int Print(const std::string& title) {
    const std::string out = root / "lp.out";
    if (tools_test::Run({"setpriv", "--reuid=" + std::to_string(user.Uid()), "--regid=" + std::to_string(user.Gid()),
                         "--clear-groups", "lp", "-d", kQueue, "-t", title, root / "two.pdf"},
                        cupsd->Env(), out) != 0)
      return 0;
    std::smatch m;
    const std::string text = tools_test::ReadFile(out);
    return std::regex_search(text, m, std::regex(std::string(kQueue) + "-([0-9]+)")) ? std::stoi(m[1]) : 0;
  }

  struct Answer {
    // Stays different from any real exit code until the command has run.
    int exit = -1;
    std::string out;
  };
  // `vexa ARGS` as account (the daemon's user unless told), with the
  // daemon's name; what it printed on standard output.
  Answer Vexa(const std::vector<std::string>& args, const CTestAccount* as = nullptr,
             const std::string& command = {}) {
    const CTestAccount& who = as ? *as : user;
    // The environment is emptied as for the daemon, and the daemon's name is passed whoever asks,
    // so that two callers differ in their account alone.
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(who.Uid()),
                                     "--regid=" + std::to_string(who.Gid()), "--clear-groups", "env", "-i",
                                     "VEXA_DAEMON_NAME=" + name, "ASAN_OPTIONS=detect_leaks=0",
                                     command.empty() ? home + "/bin/vexa" : command};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = root / "vexa.out";
    Answer answer;
    answer.exit = tools_test::Run(argv, {}, out);
    answer.out = tools_test::ReadFile(out);
    return answer;
  }
  // A field of a JSON object, as python3 reads it; "<bad json>" when it cannot.
  std::string JsonField(const std::string& json, const std::string& field) {
    tools_test::WriteFile(root / "answer.json", json);
    const std::string out = root / "field.out";
    // Python prints a JSON true as True and a string without quotes, so callers compare with
    // "True" and not "true". A missing field makes python3 fail and counts as bad JSON.
    if (tools_test::Run({"python3", "-c", "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])",
                         root / "answer.json", field},
                        {}, out) != 0)
      return "<bad json>";
    std::string text = tools_test::ReadFile(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  size_t StoredPackages() const {
    size_t n = 0;
    std::error_code ignored;
    // With the error code a folder that cannot be opened gives the end iterator, hence a count of
    // 0 and no exception.
    for (auto it = fs::directory_iterator(server.Dir() / "data", ignored); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  // Members are destroyed in reverse order: cupsd goes first, then the simulator, the account and
  // last the scratch folder that holds their files.
  ScratchFolder root{"/tmp/vexa-headless-e2e-XXXXXX"};
  CTestAccount user{"hl"};
  CServerProcess server;
  std::unique_ptr<PrivateCupsd> cupsd;
  std::string name, home, program, log;
  pid_t daemon = -1;
  // The raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS.
  int status = 0;
};

TEST_F(HeadlessDaemon, PrintsAJobWithoutAnyDisplay) {
  const struct Case {
    const char* what;
    std::vector<std::string> args;
    size_t noDisplayLines;  // "no display to open" on its standard error
  } cases[] = {
      {"--headless", {"--headless"}, 0},
      {"no display found", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StartDaemon(c.args, std::string("daemon-") + (c.args.empty() ? "found" : "asked") + ".err"))
        << tools_test::ReadFile(log);
    // The simulator lives through both cases, so the second one starts with the first one's
    // package already stored; only the difference tells.
    const size_t before = StoredPackages();
    const std::string title = std::string("Headless ") + (c.args.empty() ? "found" : "asked");
    const int id = Print(title);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] { return Logged("document '" + title + "' uploaded"); }, kLongWaitMs))
        << tools_test::ReadFile(log) << cupsd->ErrorLog();
    EXPECT_EQ(tools_test::WaitForJob(kQueue, id), IPP_JSTATE_COMPLETED) << cupsd->ErrorLog();
    EXPECT_EQ(StoredPackages(), before + 1);

    // Has to be read while the daemon runs, as the mappings vanish with the process.
    const std::string maps = Maps();
    // Without this, an empty or unreadable list would pass the checks for absent plug-ins below.
    EXPECT_NE(maps.find("libQt6Core"), std::string::npos);  // the program itself, read right
    EXPECT_EQ(maps.find("/platforms/"), std::string::npos);
    for (const char* plugin : {"libqxcb", "libqwayland", "libqoffscreen", "libqminimal"}) {
      EXPECT_EQ(maps.find(plugin), std::string::npos) << plugin;
    }
    StopDaemon();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read again after the exit, so that lines written during shutdown are checked too.
    const std::string err = tools_test::ReadFile(log);
    EXPECT_EQ(Occurrences(err, "no display to open"), c.noDisplayLines) << err;
    EXPECT_EQ(err.find("could not connect to display"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(program + ".dmp"));
    EXPECT_FALSE(fs::exists(program + ".dmp.xml"));
  }
}

TEST_F(HeadlessDaemon, TheCommandAsksTheRunningDaemonOfItsOwnUserOnly) {
  ASSERT_TRUE(StartDaemon({"--headless"}, "daemon-command.err")) << tools_test::ReadFile(log);
  const int id = Print("Asked by vexa");
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitUntil([&] { return Logged("document 'Asked by vexa' uploaded"); }, kLongWaitMs))
      << tools_test::ReadFile(log);

  // The table below keeps a pointer into this string, so it must outlive the loop.
  const std::string serverText = "127.0.0.1:" + std::to_string(server.Port());
  const struct Case {
    std::vector<std::string> args;
    int exit;
    const char* says;  // a part of what it prints
  } cases[] = {
      {{"status"}, 0, "logged in:              yes, as "},
      {{"status"}, 0, serverText.c_str()},
      {{"jobs"}, 0, "Asked by vexa"},
      {{"outbox"}, 0, "no jobs are kept on this computer"},
      {{"send"}, 0, ""},
      {{"drop", "17"}, 6, ""},
      {{"show"}, 7, ""},
      {{"logout"}, 0, "logged out"},
      {{"status"}, 0, "logged in:              no"},
      {{"login"}, 0, "logged in as"},
      {{"status"}, 0, "logged in:              yes"},
      {{"frobnicate"}, 2, ""},
  };
  // The rows share one daemon and run in order: the status after logout expects "no", and the
  // login after it restores the state that the JSON check below needs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Answer answer = Vexa(c.args);
    EXPECT_EQ(answer.exit, c.exit) << answer.out << tools_test::ReadFile(log);
    EXPECT_NE(answer.out.find(c.says), std::string::npos) << answer.out;
  }

  const Answer json = Vexa({"--json", "status"});
  EXPECT_EQ(json.exit, 0);
  EXPECT_EQ(JsonField(json.out, "running"), "True") << json.out;
  EXPECT_EQ(JsonField(json.out, "loggedIn"), "True") << json.out;
  EXPECT_EQ(JsonField(json.out, "server"), serverText) << json.out;

  // Another account reaches no daemon of its own and cannot address this one.
  CTestAccount other{"hl2"};
  ASSERT_TRUE(other.IsMade());
  // The stranger cannot enter the user's 0700 folder, so the command itself must lie elsewhere;
  // otherwise the call would fail before asking any daemon.
  const ReachableCopy bin({VEXA_COMMAND_FILE});
  ASSERT_TRUE(bin.IsMade());
  const Answer stranger = Vexa({"status"}, &other, bin.Path(VEXA_COMMAND_FILE));
  EXPECT_EQ(stranger.exit, 3) << stranger.out;

  StopDaemon();
  // A stopped daemon gives the same exit code 3 as the stranger got, yet the output is still JSON,
  // with running set to false.
  const Answer gone = Vexa({"--json", "status"});
  EXPECT_EQ(gone.exit, 3) << gone.out;
  EXPECT_EQ(JsonField(gone.out, "running"), "False") << gone.out;
}

}  // namespace
