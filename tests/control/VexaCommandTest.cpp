// The vexa command, run as a program, against a real control server over
// real sockets, with a target of the test's own in place of the daemon's
// session core: what each command prints and exits with, --json read back
// by Python's parser, no daemon, peers of other accounts on either end, a
// silent peer and a request at its size bound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "platform/InstanceSocket.h"
#include "platform/UnixSocket.h"
#include "tests/platform/TestAccount.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReachableCopy.h"
#include "tests/support/SystemLogCapture.h"
#include "tests/support/Wait.h"
#include "tools/vexa/DaemonName.h"

namespace {

using control::Job;
using control::Result;
using control::Status;

// Stands in for the daemon's session core; records what it was asked.
class FakeTarget final : public control::IControlTarget {
 public:
  Status GetStatus() override { return Note("status", m_status); }
  std::vector<Job> WaitingDocuments() override { return Note("jobs", m_waiting); }
  std::vector<Job> Outbox() override { return Note("outbox", m_outbox); }
  Result SendOutbox() override { return Note("send", Result{0, "2 jobs uploaded"}); }
  Result DropOutboxJob(const std::string& id) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("drop " + id);
    // A code of the daemon's own that no exit status can carry.
    return id == "a1" ? Result{0, "dropped a1"} : Result{200, "no kept job " + id};
  }
  Result Login() override { return Note("login", Result{0, "logged in as alice"}); }
  Result Logout() override { return Note("logout", Result{0, ""}); }
  Result ShowWindow() override { return Note("show", Result{6, "this daemon runs without a window"}); }

  void SetWaiting(std::vector<Job> jobs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = std::move(jobs);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
  }

 private:
  template <typename T>
  T Note(const char* call, const T& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    return answer;
  }

  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  Status m_status{true, "print.example:10035", "alice", 1234, 2};
  std::vector<Job> m_waiting{{"j-17", "report.pdf", 12, "2026-12-21 09:30:00", "waiting"},
                             {"j-18", "tab\there \"q\" \\ 文档 \xff.pdf", 3, "2026-12-21 09:31:00", "waiting"}};
  std::vector<Job> m_outbox;
};

// Python's own JSON parser reads the command's output and prints expr of d.
std::string FromJson(const std::string& json, const std::string& expr) {
  ProgramOptions options;
  options.input = json;
  const ProgramRun r =
      RunProgram({"/usr/bin/python3", "-c", "import json,sys\nd=json.load(sys.stdin)\nprint(" + expr + ")"},
                 {"PYTHONIOENCODING=utf-8"}, options);
  return r.exit == 0 ? r.out : "python3 failed: " + r.err;
}

class VexaCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the whole address must fit an abstract socket name.
    static int counter = 0;
    m_variant = "vexa-ctl-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    // The daemon's side forms the name from the same variable.
    ASSERT_EQ(setenv("VEXA_DAEMON_NAME", m_variant.c_str(), 1), 0);
    m_instance = vexa::DaemonInstanceName();
    ASSERT_EQ(unsetenv("VEXA_DAEMON_NAME"), 0);
    m_server = std::make_unique<control::CControlServer>(m_instance, getuid(), m_target);
    ASSERT_TRUE(WaitUntil([&] { return m_server->IsListening(); }));
  }

  std::vector<std::string> Environment() const {
    return {"VEXA_DAEMON_NAME=" + m_variant, "ASAN_OPTIONS=detect_leaks=0", "LANG=C.UTF-8"};
  }
  ProgramRun Vexa(std::vector<std::string> args, const ProgramOptions& options = {}) const {
    args.insert(args.begin(), VEXA_COMMAND);
    return RunProgram(args, Environment(), options);
  }

  FakeTarget m_target;
  std::string m_variant;
  std::string m_instance;
  std::unique_ptr<control::CControlServer> m_server;
};

TEST_F(VexaCommandTest, EachCommandPrintsItsAnswerAndExitsWithItsCode) {
  const struct Row {
    std::vector<std::string> args;
    int exit;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error ("" : none at all)
    const char* call; // what reached the target ("" : nothing)
  } rows[] = {
      {{"status"}, 0, "logged in:              yes, as alice\nbalance:                12.34\n"
                      "jobs waiting to upload: 2\n", "", "status"},
      {{"jobs"}, 0, "j-17                12  2026-12-21 09:30:00  waiting           report.pdf\n", "", "jobs"},
      {{"outbox"}, 0, "no jobs are kept on this computer\n", "", "outbox"},
      {{"send"}, 0, "2 jobs uploaded\n", "", "send"},
      {{"drop", "a1"}, 0, "dropped a1\n", "", "drop a1"},
      {{"drop", "zz"}, 1, "", "vexa: no kept job zz\n", "drop zz"},
      {{"login"}, 0, "logged in as alice\n", "", "login"},
      {{"logout"}, 0, "done\n", "", "logout"},
      {{"show"}, 6, "", "vexa: this daemon runs without a window\n", "show"},
      // Wrong command lines never reach the daemon.
      {{}, 2, "", "vexa: no command given\nUsage: vexa ", ""},
      {{"status", "now"}, 2, "", "vexa: status takes no argument\n", ""},
      {{"drop"}, 2, "", "vexa: drop takes one job id\n", ""},
      {{"drop", "a", "b"}, 2, "", "vexa: drop takes one job id\n", ""},
      {{"frobnicate"}, 2, "", "vexa: unknown command 'frobnicate'\n", ""},
      {{"--bogus", "status"}, 2, "", "vexa: unrecognized option '--bogus'\n", ""},
      {{"drop", std::string(control::kMaxJobIdBytes + 1, 'x')}, 2, "", "vexa: a job id is at most 512 bytes\n", ""},
      {{"--help"}, 0, "  3  no VexaPrintDaemon of yours is running\n", "", ""},
      {{"--version"}, 0, "vexa (VexaPrint) ", "", ""},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.args) shown += " " + a.substr(0, 20);
    SCOPED_TRACE("vexa" + shown);
    m_target.Forget();
    const ProgramRun r = Vexa(row.args);
    EXPECT_EQ(r.exit, row.exit) << r.err;
    EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    if (*row.err) {
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const std::vector<std::string> expected = *row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{};
    EXPECT_EQ(m_target.Calls(), expected);
  }
}

TEST_F(VexaCommandTest, JsonIsReadBackByAParserWithEveryField) {
  ProgramRun r = Vexa({"--json", "status"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(FromJson(r.out, "d['running'], d['loggedIn'], d['user'], d['server'], d['balance'], "
                            "d['jobsWaitingToUpload']"),
            "True True alice print.example:10035 1234 2\n");

  r = Vexa({"jobs", "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(FromJson(r.out, "d['total'], len(d['jobs']), d['jobs'][0]['id'], d['jobs'][0]['pages'], "
                            "d['jobs'][0]['submitted']"),
            "2 2 j-17 12 2026-12-21 09:30:00\n");
  // Tab, quotes, backslash and Chinese come through; a byte that is no
  // UTF-8 becomes the replacement character.
  EXPECT_EQ(FromJson(r.out, "repr(d['jobs'][1]['document'])"), "'tab\\there \"q\" \\\\ 文档 \ufffd.pdf'\n");

  r = Vexa({"--json", "drop", "zz"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(FromJson(r.out, "d['code'], d['message']"), "200 no kept job zz\n");

  r = Vexa({"--json", "outbox"});
  EXPECT_EQ(FromJson(r.out, "d['jobs'], d['total']"), "[] 0\n");
}

TEST_F(VexaCommandTest, WithoutARunningDaemonItSaysSoAndExitsThree) {
  const std::vector<std::string> env = {"VEXA_DAEMON_NAME=" + m_variant + "-none", "ASAN_OPTIONS=detect_leaks=0"};
  for (const char* command : {"status", "jobs", "send", "show"}) {
    SCOPED_TRACE(command);
    ProgramRun r = RunProgram({VEXA_COMMAND, command}, env);
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa: no VexaPrintDaemon of yours is running under VEXA_DAEMON_NAME=" + m_variant + "-none\n");
    r = RunProgram({VEXA_COMMAND, "--json", command}, env);
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(FromJson(r.out, "d['error']['code'], d.get('running')"),
              std::string("3 ") + (std::string(command) == "status" ? "False" : "None") + "\n");
  }
  EXPECT_TRUE(m_target.Calls().empty());
}

TEST_F(VexaCommandTest, ListsBeyondTheBoundSayHowManyWereLeftOut) {
  m_target.SetWaiting(std::vector<Job>(control::kMaxListedJobs + 500, Job{"j", "d.pdf", 1, "", "waiting"}));
  ProgramRun r = Vexa({"jobs"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\n(500 more not listed)\n"), std::string::npos) << r.out.substr(r.out.size() - 200);
  r = Vexa({"--json", "jobs"});
  EXPECT_EQ(FromJson(r.out, "len(d['jobs']), d['total']"), "1000 1500\n");
}

// A peer that connects and says nothing holds the server up to the
// request time-out, is told so and closed; the next one is served.
TEST_F(VexaCommandTest, ASilentPeerIsAnsweredAtTheTimeOutAndTheNextIsServed) {
  platform::UnixSocket silent = platform::UnixSocket::Connect(m_server->Address(), 1000);
  ASSERT_TRUE(silent.IsOpen());
  const auto start = std::chrono::steady_clock::now();
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = silent.ReadSome(buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(said, "error\t2\tno request within 2000 ms\nend\t0\n");
  EXPECT_GE(waited, std::chrono::milliseconds(control::kRequestTimeoutMs - 50));
  EXPECT_TRUE(m_target.Calls().empty());

  // Sent in two parts within the limit: one request.
  platform::UnixSocket slow = platform::UnixSocket::Connect(m_server->Address(), 1000);
  ASSERT_TRUE(slow.IsOpen());
  ASSERT_TRUE(slow.WriteAll("1\tsta", 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(control::kRequestTimeoutMs / 2));
  ASSERT_TRUE(slow.WriteAll("tus\n", 4));
  said.clear();
  for (ssize_t n; (n = slow.ReadSome(buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(said.rfind("status\t1\t", 0), 0u) << said;

  const ProgramRun r = Vexa({"status"});
  EXPECT_EQ(r.exit, 0) << r.err;
}

TEST_F(VexaCommandTest, ARequestAtItsBoundIsServedOneByteMoreIsRefused) {
  const std::string longest(control::kMaxJobIdBytes, '%');
  const std::string atBound = control::EncodeRequest({control::Command::kDrop, longest}) + "\n";
  ASSERT_EQ(atBound.size(), control::kMaxRequestBytes);
  const auto exchange = [&](const std::string& request) {
    platform::UnixSocket peer = platform::UnixSocket::Connect(m_server->Address(), 1000);
    std::string said;
    if (!peer.IsOpen() || !peer.WriteAll(request.data(), request.size())) return said;
    char buffer[256];
    for (ssize_t n; (n = peer.ReadSome(buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    return said;
  };
  EXPECT_EQ(exchange(atBound).rfind("result\t200\t", 0), 0u);
  EXPECT_EQ(m_target.Calls(), std::vector<std::string>{"drop " + longest});
  m_target.Forget();

  // No line end within the bound: refused without reading on.
  EXPECT_EQ(exchange(std::string(control::kMaxRequestBytes + 1, 'x') + "\n"),
            "error\t2\ta request is at most " + std::to_string(control::kMaxRequestBytes) + " bytes\nend\t0\n");
  EXPECT_EQ(exchange("1\tdrop\t" + longest + "x\n").rfind("error\t2\t", 0), 0u) << "one byte more, escaped";
  EXPECT_TRUE(m_target.Calls().empty());
}

TEST_F(VexaCommandTest, DestructionDoesNotWaitOutASilentPeer) {
  platform::UnixSocket silent = platform::UnixSocket::Connect(m_server->Address(), 1000);
  ASSERT_TRUE(silent.IsOpen());
  // The server has taken it and waits for its request.
  ASSERT_TRUE(WaitUntil([&] { return m_server->AcceptedPeers() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  m_server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(control::kRequestTimeoutMs));
  const ProgramRun r = Vexa({"status"});
  EXPECT_EQ(r.exit, 3) << "gone with its server";
}

// The command's client against listeners that are not a well-behaved
// daemon: one that never answers, one that closes at once, one that
// answers garbage.
TEST(ControlClient, AnswersThatDoNotComeOrCannotBeReadHaveTheirCodes) {
  const std::string instance = "vexa-control-client-test-" + std::to_string(getpid());
  platform::UnixSocket listener = platform::UnixSocket::Listen(control::ControlAddress(instance, getuid()));
  ASSERT_TRUE(listener.IsOpen());
  const control::CControlClient client(instance, getuid());
  const struct {
    const char* what;
    const char* reply;  // nullptr: never answer
    int exit;
  } cases[] = {
      {"silent", nullptr, control::kExitNoAnswer},
      {"closes at once", "", control::kExitRefused},
      {"garbage", "hello\n", control::kExitNoAnswer},
      {"no end line", "result\t0\tok\n", control::kExitNoAnswer},
      {"a refusal of the request", "error\t2\tunknown request\nend\t0\n", control::kExitUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> asked{false};
    std::thread daemon([&] {
      platform::UnixSocket peer = listener.Accept();
      char line[64];
      (void)peer.ReadSome(line, sizeof line);
      if (!c.reply) {
        // Holds the connection, silent, until the client has given up.
        WaitUntil([&] { return asked.load(); });
        return;
      }
      EXPECT_TRUE(peer.WriteAll(c.reply, std::strlen(c.reply)));
    });
    const control::CControlClient::Outcome o = client.Ask({control::Command::kStatus, ""}, 300);
    asked.store(true);
    daemon.join();
    EXPECT_EQ(o.exitCode, c.exit) << o.problem;
    EXPECT_EQ(o.reply.has_value(), c.exit == control::kExitUsage) << o.problem;
  }

  // A daemon that holds its instance socket but no control socket runs:
  // it is not "none running".
  listener.Close();
  EXPECT_EQ(client.Ask({control::Command::kStatus, ""}).exitCode, control::kExitNoInstance);
  platform::InstanceSocket instanceSocket = platform::InstanceSocket::Create(instance, getuid());
  ASSERT_TRUE(instanceSocket.IsOpen());
  const control::CControlClient::Outcome o = client.Ask({control::Command::kStatus, ""});
  EXPECT_EQ(o.exitCode, control::kExitNoAnswer);
  EXPECT_NE(o.problem.find("runs but its control socket is not open"), std::string::npos) << o.problem;
}

TEST(ControlServer, AnAddressHeldByAnotherIsTakenOnceItIsFree) {
  CSystemLogCapture log;
  ASSERT_TRUE(log.IsActive());
  FakeTarget target;
  const std::string instance = "vexa-control-held-test-" + std::to_string(getpid());
  platform::UnixSocket squatter = platform::UnixSocket::Listen(control::ControlAddress(instance, getuid()));
  ASSERT_TRUE(squatter.IsOpen());
  control::CControlServer server(instance, getuid(), target);
  // It has tried the address and found it held.
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("cannot be opened: it is held by a process of uid"); }))
      << log.Text();
  EXPECT_FALSE(server.IsListening());
  squatter.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.IsListening(); }));
}

// Peers of other accounts, on either end: a test account's client at our
// server is refused unheard (root's at a test account's server too), and
// the command run as a test account does not talk to a socket that another
// account holds under its name.
class ForeignPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a test account";
    ASSERT_TRUE(m_user.IsMade());
    ASSERT_TRUE(m_bin.IsMade());
  }
  // Connects as the account (or root), sends a status request and prints
  // how many bytes came back.
  ProgramRun Probe(const std::string& address, bool asUser) const {
    ProgramOptions options;
    options.asUser = asUser;
    options.uid = m_user.Uid();
    options.gid = m_user.Gid();
    const char* script =
        "import os, socket\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.connect(b'\\0' + os.environb[b'ADDRESS'])\n"
        "try:\n"
        "    s.sendall(b'1\\tstatus\\n')\n"
        "    print(len(s.recv(100)))\n"
        "except (BrokenPipeError, ConnectionResetError):\n"
        "    print(0)\n";
    return RunProgram({"/usr/bin/python3", "-c", script}, {"ADDRESS=" + address}, options);
  }

  CTestAccount m_user{"ctl"};
  ReachableCopy m_bin{VEXA_COMMAND};
  FakeTarget m_target;
};

TEST_F(ForeignPeerTest, ClientsOfOtherAccountsAreRefusedAndNothingReachesTheTarget) {
  const std::string instance = "vexa-control-foreign-" + std::to_string(getpid());
  {
    control::CControlServer ours(instance, getuid(), m_target);
    ASSERT_TRUE(WaitUntil([&] { return ours.IsListening(); }));
    const ProgramRun r = Probe(ours.Address(), true);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_TRUE(WaitUntil([&] { return ours.RefusedPeers() == 1; }));
  }
  {
    // Root is no exception to the same-user rule.
    control::CControlServer theirs(instance, m_user.Uid(), m_target);
    ASSERT_TRUE(WaitUntil([&] { return theirs.IsListening(); }));
    const ProgramRun r = Probe(theirs.Address(), false);
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_TRUE(WaitUntil([&] { return theirs.RefusedPeers() == 1; }));
  }
  EXPECT_TRUE(m_target.Calls().empty());
}

TEST_F(ForeignPeerTest, TheCommandDoesNotTalkToASocketAnotherAccountHolds) {
  const std::string variant = "vexa-control-squat-" + std::to_string(getpid());
  ASSERT_EQ(setenv("VEXA_DAEMON_NAME", variant.c_str(), 1), 0);
  const std::string instance = vexa::DaemonInstanceName();
  ASSERT_EQ(unsetenv("VEXA_DAEMON_NAME"), 0);
  // Root listens where the account's daemon would, and would answer it.
  control::CControlServer squatter(instance, m_user.Uid(), m_target);
  ASSERT_TRUE(WaitUntil([&] { return squatter.IsListening(); }));
  ProgramOptions options;
  options.asUser = true;
  options.uid = m_user.Uid();
  options.gid = m_user.Gid();
  const ProgramRun r = RunProgram({m_bin.Path(VEXA_COMMAND), "status"},
                                  {"VEXA_DAEMON_NAME=" + variant, "ASAN_OPTIONS=detect_leaks=0"}, options);
  EXPECT_EQ(r.exit, 4) << r.err;
  EXPECT_EQ(r.err, "vexa: the control socket is held by uid 0, not by your daemon; nothing was sent\n");
  EXPECT_TRUE(m_target.Calls().empty());
}

}  // namespace
