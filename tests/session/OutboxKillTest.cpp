// The daemon killed with SIGKILL at each step of taking, storing, queueing
// and uploading a job: the daemon side runs in a forked child that dies at
// the step, a second child is the next start with the same outbox. However
// it died, a job whose EndDoc was answered reaches the server exactly once,
// and none reaches it twice.
//
// The test process itself starts no thread, so that forking it is sound:
// the pipe client and the simulator (a process of its own) need none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "protocol/Commands.h"
#include "session/HeadlessPrompts.h"
#include "session/VexaSession.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/session/SessionSupport.h"

namespace {

constexpr int kNotReached = 3;   // the child's step never came
constexpr int kNotEmptied = 4;   // the restart did not send everything
constexpr int kNoStart = 5;

struct Daemon {
  std::string pipe, packages, outbox;
  uint16_t port = 0;
};

CVexaSession::Options OptionsOf(const Daemon& d, std::function<void(const char*)> checkpoint) {
  CVexaSession::Options options;
  options.pipeName = Utf8ToUtf16(d.pipe);
  options.packageFolder = d.packages;
  options.outbox.folder = d.outbox;
  // Answered at once, so that the steps of the upload come after the answer.
  options.outbox.endDocWaitMs = 0;
  options.outbox.retryFirstMs = 100;
  options.outbox.retryMaxMs = 200;
  options.outbox.checkpoint = std::move(checkpoint);
  return options;
}

// The daemon that dies at step; it tells readyFd once it takes jobs.
[[noreturn]] void DieAt(const Daemon& d, const std::string& step, int readyFd) {
  CHeadlessPrompts prompts(std::nullopt, nullptr);
  CVexaSession session(OptionsOf(d, [step](const char* reached) {
    if (step != reached) return;
    // A step after the answer: let the answer leave first.
    if (step != "package placed" && step != "record written") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::raise(SIGKILL);
  }), prompts);
  session.SetServer({u"127.0.0.1", d.port, 2000});
  if (!session.Start() || !session.LoginWith(Account(u"secret"))) ::_exit(kNoStart);
  const char ready = 1;
  if (::write(readyFd, &ready, 1) != 1) ::_exit(kNoStart);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  ::_exit(kNotReached);
}

// The next start: logs in and sends what the outbox holds.
[[noreturn]] void Restart(const Daemon& d) {
  CHeadlessPrompts prompts(std::nullopt, nullptr);
  CVexaSession session(OptionsOf(d, {}), prompts);
  session.SetServer({u"127.0.0.1", d.port, 2000});
  if (!session.Start() || !session.LoginWith(Account(u"secret"))) ::_exit(kNoStart);
  const bool emptied = WaitUntil([&] { return session.GetOutbox().empty(); }, 20000, 10);
  session.Stop();
  ::_exit(emptied ? 0 : kNotEmptied);
}

int WaitForChild(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(OutboxKillTest, NoAnsweredJobIsLostAndNoneIsUploadedTwiceWhereverTheDaemonDies) {
  const struct Case {
    const char* step;
    bool answered;  // the plug-in had its answer before the daemon died
    std::vector<std::string> serverArgs;
  } cases[] = {
      {"package placed", false, {}},  // in the outbox, its record not yet written
      {"record written", false, {}},  // kept durably, not yet answered
      {"upload begun", true, {}},     // marked begun, nothing sent yet
      // Part of the package sent: slow chunks, so that the progress shows it.
      {"uploading", true, {"--delay", std::to_string(command::kFileWrite) + "=150"}},
      {"uploaded", true, {}},  // the server holds it, the outbox still does too
      {"removed", true, {}},   // gone from the outbox, its outcome not yet told
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string scratch = MakeScratchFolder();
    Daemon d;
    d.pipe = UniquePipeName();
    d.packages = scratch + "/packages";
    d.outbox = scratch + "/state/VexaPrint/outbox";
    ASSERT_EQ(::mkdir(d.packages.c_str(), 0700), 0);
    CServerProcess server(c.serverArgs);
    ASSERT_TRUE(server.Start());
    d.port = server.Port();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t dying = ::fork();
    ASSERT_GE(dying, 0);
    if (dying == 0) {
      ::close(ready[0]);
      DieAt(d, c.step, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the daemon did not start";
    ::close(ready[0]);
    const bool answered = PrintDocument(d.pipe, Utf8ToUtf16(std::string("Killed at ") + c.step), 2);
    EXPECT_EQ(WaitForChild(dying), 128 + SIGKILL);
    EXPECT_EQ(answered, c.answered);

    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) Restart(d);
    EXPECT_EQ(WaitForChild(next), 0);

    // A completed transfer ends with an empty chunk.
    size_t uploads = 0;
    for (const std::string& line : server.Journal("4098 ")) uploads += line.find(" n=0") != std::string::npos;
    if (answered) {
      EXPECT_EQ(uploads, 1u);
    } else {
      EXPECT_LE(uploads, 1u);
    }
    // Whatever was half written is gone; nothing stays behind.
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(d.outbox, ignored));
    RemoveFolder(scratch);
  }
}

}  // namespace
