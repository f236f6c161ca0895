// The simulator's fixture file and command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "serialization/Strings.h"
#include "tools/server/ServerFixture.h"

namespace {

// The exit status is -1 when the command could not be started or did not exit normally.
struct RunResult {
  int status;
  std::string output;
};

// The command passes through a shell, which splits args at spaces and joins standard error to
// standard output, so a message is found whichever stream it was written to.
RunResult RunServer(const std::string& args) {
  const std::string command = std::string(VEXA_PRINT_SERVER) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  // pclose waits for the process and gives its raw wait status, which is why the next line unpacks
  // it.
  const int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ServerFixtureTest, BundledFixtureSeedsEverySection) {
  CServerFixture f;
  ASSERT_TRUE(LoadFixture(VEXA_SERVER_FIXTURE, f));
  ASSERT_EQ(f.Users.size(), 2u);
  const CUserinfo& u = f.Users[0].User;
  for (const CString* member : {&u.Username, &u.CardNO, &u.AccountNO, &u.UserCode}) EXPECT_FALSE(member->empty());
  EXPECT_EQ(u.UserID, 12);
  EXPECT_EQ(f.Users[0].Password, u"secret");
  EXPECT_EQ(f.Users[1].Refusal, 1284);
  EXPECT_EQ(f.GlobalOptions.LeastBalance, 100);
  // Normal, out of order and offline.
  ASSERT_EQ(f.Terminals.GetCount(), 3u);
  EXPECT_EQ(f.Terminals.GetAt(0)->MFP.ErrorLevel, 1);
  EXPECT_EQ(f.Terminals.GetAt(1)->MFP.ErrorLevel, 2);
  EXPECT_EQ(f.Terminals.GetAt(2)->MFP.ErrorLevel, 0);
  EXPECT_EQ(f.GlobalOptions.LocalAuthen, 1);
  EXPECT_EQ(f.Prices.GetCount(), 3u);
  std::set<int32_t> types;
  // Package names in the fixture are relative to the folder of the fixture file, not to the
  // working directory.
  const std::filesystem::path folder = std::filesystem::path(VEXA_SERVER_FIXTURE).parent_path();
  for (const CFixtureJob& job : f.Jobs) {
    types.insert(job.Job.Doctype);
    EXPECT_TRUE(std::filesystem::exists(folder / Utf16ToUtf8(job.Package))) << job.Job.JobID;
  }
  // A set ignores repeats, so several jobs may share a type, but all four types must occur and no
  // other.
  EXPECT_EQ(types, (std::set<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(f.Flows.GetCount(), 2u);
  EXPECT_EQ(f.Statistics.GetCount(), 2u);
  EXPECT_EQ(f.Upgrade.Offered, 1);
  EXPECT_TRUE(std::filesystem::exists(folder / Utf16ToUtf8(f.Upgrade.Package)));
}

TEST(ServerFixtureTest, MissingMembersKeepTheirDefaults) {
  CServerFixture f;
  ASSERT_TRUE(LoadFixtureText("<ServerFixture><Users><User><Password>p</Password></User></Users></ServerFixture>", f));
  ASSERT_EQ(f.Users.size(), 1u);
  EXPECT_EQ(f.Users[0].Refusal, 0);
  EXPECT_EQ(f.Upgrade.Offered, 0);
  // The elements are left open here: malformed text must be refused, while merely absent members
  // are fine.
  EXPECT_FALSE(LoadFixtureText("<ServerFixture><Users>", f));
}

// Status 2 marks a wrong command line and 1 a fixture that can't be read. The port case names
// files too, yet expects 2: 70000 is above 65535, the highest TCP port, and must be refused before
// the fixture is opened.
TEST(ServerFixtureTest, CommandLineExplainsItselfAndRefusesBadInput) {
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "--fixture FILE"},
      {"--data /tmp", 2, "--fixture and --data are required"},
      {"--fixture /nonexistent.xml --data /tmp", 1, "cannot read fixture"},
      {"--port 70000 --fixture x --data y", 2, "unknown or incomplete option --port"},
      {"--bogus", 2, "unknown or incomplete option --bogus"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunServer(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
}

}  // namespace
