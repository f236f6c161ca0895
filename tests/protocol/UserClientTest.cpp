// The session commands against the real server simulator over loopback.
#include <gtest/gtest.h>

#include <thread>

#include "platform/TcpSocket.h"
#include "platform/Wait.h"
#include "protocol/PasswordDigest.h"
#include "protocol/VexaUserClient.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/support/Wait.h"

namespace {

class UserClientTest : public ::testing::Test {
 protected:
  // The arguments go to the simulator and make it misbehave for one command code, for example stay
  // silent or answer late. The assertions leave only this helper, so a test continues after a
  // failed start and is marked as failed.
  void StartServer(std::vector<std::string> args = {}) {
    server = std::make_unique<CServerProcess>(std::move(args));
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(client.Connect(platform::LoopbackAddress(server->Port()), 16));
  }
  // Gives the bare status and drops the user record: kUserinfo means logged in, other values say
  // why not.
  uint32_t LoginAs(int type, const std::u16string& id, const std::u16string& password = u"secret") {
    CUserinfo user;
    return client.Login(CVexaUserClient::MakeLoginRequest(type, id, password), user).Status();
  }
  std::unique_ptr<CServerProcess> server;
  // Declared after the server and so destroyed before it: the client is gone before the simulator
  // object goes away.
  CVexaUserClient client;
};

TEST_F(UserClientTest, LogsInWithEachIdentityType) {
  StartServer();
  struct Case {
    int type;
    std::u16string identity;
  } cases[] = {{0, u"12ab"}, {1, u"A-2026-0012"}, {2, u"C0012"}, {3, u"U12"}, {4, u"zhangwei"}};
  // All five identities belong to the same user, so each round expects the same record. The logins
  // follow one another on one connection with no logout between them.
  for (const Case& c : cases) {
    CUserinfo user;
    EXPECT_EQ(client.Login(CVexaUserClient::MakeLoginRequest(c.type, c.identity, u"secret"), user).Status(),
              response::kUserinfo)
        << "identity type " << c.type;
    EXPECT_EQ(user.UserID, 12);
    EXPECT_EQ(user.Aliasname, u"张伟");
    EXPECT_TRUE(client.IsLoggedIn());
    EXPECT_EQ(client.GetUsername(), std::optional<std::u16string>(u"zhangwei"));
  }
  // "12ab" travelled as UserID 12, Usertype 1 and nothing else.
  EXPECT_EQ(server->Journal("256 ").at(0), "256 userid=12 account= card= code= name= usertype=1");
}

// All cases share one connection, so each also shows that the refusal before it did no harm to the
// link.
TEST_F(UserClientTest, RefusedLoginsLeaveTheClientConnectedButLoggedOut) {
  StartServer();
  struct Case {
    int type;
    std::u16string identity;
    std::u16string password;
    uint32_t status;
  } cases[] = {
      {4, u"nobody", u"secret", response::kNoSuchUser},
      {4, u"lina", u"secret", response::kUserDisabled},  // the fixture disables her
      {4, u"zhangwei", u"wrong", response::kWrongPassword},
      {7, u"zhangwei", u"secret", response::kNoSuchUser},  // no identity member filled
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoginAs(c.type, c.identity, c.password), c.status) << Utf16ToUtf8(c.identity);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_FALSE(client.IsLoggedIn());
    EXPECT_FALSE(client.GetUsername().has_value());
  }
}

// StartServer is deliberately not called. The status is the same kFailure a server could send, and
// only the cause tells that there was no connection. The empty request table shows that no request
// was left registered.
TEST_F(UserClientTest, CommandsWithoutConnectionFailAtOnce) {
  CUserinfo user;
  const CommandResult login = client.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), user);
  EXPECT_EQ(login.Status(), response::kFailure);
  EXPECT_EQ(login.GetCause(), CommandResult::Cause::kNotConnected);
  CGlobaloption options;
  EXPECT_FALSE(client.QueryGlobalOptions(options, GetNullProgress()));
  EXPECT_FALSE(client.CloseTransfer(5));
  EXPECT_EQ(client.GetRequestTable().GetCount(), 0u);
}

TEST_F(UserClientTest, LostConnectionLogsTheUserOut) {
  StartServer();
  ASSERT_EQ(LoginAs(4, u"zhangwei"), response::kUserinfo);
  // Taken before the server stops, so that the record can still be read after the client has
  // dropped its own reference.
  std::shared_ptr<const CUserinfo> held = client.GetUser();
  server->Stop();
  // The client notices the loss some time after the stop, hence the wait. The lines below do not
  // wait, so the login has to be gone by the time IsConnected turns false.
  EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
  EXPECT_FALSE(client.IsLoggedIn());
  EXPECT_FALSE(client.GetUsername().has_value());
  EXPECT_EQ(held->Username, u"zhangwei");  // a reader's reference outlives the logout
}

TEST_F(UserClientTest, EveryQueryFillsItsOutput) {
  StartServer();
  ASSERT_EQ(LoginAs(0, u"12"), response::kUserinfo);
  IProgressBase& none = GetNullProgress();

  CGlobaloption options;
  ASSERT_TRUE(client.QueryGlobalOptions(options, none));
  EXPECT_EQ(options.LeastBalance, 100);
  EXPECT_EQ(options.EditPassword, u"1");

  CDataTable<CTerminfo> terminals;
  ASSERT_TRUE(client.QueryTerminals(terminals, none));
  // The count is asserted before a row is used, because the test must not go on to read a row that
  // is not there.
  ASSERT_EQ(terminals.GetCount(), 3u);
  EXPECT_EQ(terminals.GetAt(1)->MFP.String, u"卡纸");

  CDataTable<CPrice> prices;
  ASSERT_TRUE(client.QueryPrices(1, 1, prices, none));
  EXPECT_EQ(prices.GetCount(), 2u);

  CDataTable<CJobinfo> jobs;
  CJobQuery all;
  all.UserID = 12;
  ASSERT_TRUE(client.QueryJobs(all, jobs, none));
  EXPECT_EQ(jobs.GetCount(), 4u);
  // The narrower query reuses the filled table. It ends with one row and not five, so a query
  // replaces the rows instead of adding to them.
  CJobQuery printed = all;
  printed.Doctype = 2;
  ASSERT_TRUE(client.QueryJobs(printed, jobs, none));
  ASSERT_EQ(jobs.GetCount(), 1u);
  EXPECT_EQ(jobs.GetAt(0)->Docname, u"课程表.docx");

  CDataTable<CJobFlow> flows;
  ASSERT_TRUE(client.QueryFlows(12, 4, flows, none));
  ASSERT_EQ(flows.GetCount(), 1u);
  EXPECT_EQ(flows.GetAt(0)->CardAmt, 60);

  CDataTable<CJobsStatis> statistics;
  ASSERT_TRUE(client.QueryStatistics(statistics, none));
  EXPECT_EQ(statistics.GetCount(), 2u);

  CJobinfo reprinted;
  // The reprint comes after the jobs were counted, and the deletion follows it. The last query
  // finds 4 - 1 = 3 jobs, so reprinting added none to the list.
  ASSERT_TRUE(client.ReprintJob(1002, 0, reprinted, none));
  EXPECT_EQ(reprinted.Copies, 2);
  EXPECT_EQ(server->Count("1026 job=1002 freely=0"), 1u);

  EXPECT_TRUE(client.DeleteJob(1004, none));
  EXPECT_FALSE(client.DeleteJob(1004, none));  // already gone
  ASSERT_TRUE(client.QueryJobs(all, jobs, none));
  EXPECT_EQ(jobs.GetCount(), 3u);
}

TEST_F(UserClientTest, QueryJobsThatTimesOutLeavesAnEmptyTable) {
  StartServer({"--silent", "1028"});
  ASSERT_EQ(LoginAs(4, u"zhangwei"), response::kUserinfo);
  // Shortened only after the login, which keeps the normal time limit.
  client.SetTimeout(300);
  CDataTable<CJobinfo> jobs;
  // A row put in beforehand, so that a count of 0 afterwards proves the table was cleared and not
  // merely left untouched.
  jobs.Add(CJobinfo{});
  CJobQuery query;
  query.UserID = 12;
  const CommandResult result = client.QueryJobs(query, jobs, GetNullProgress());
  EXPECT_FALSE(result);
  EXPECT_EQ(result.GetCause(), CommandResult::Cause::kTimedOut);
  EXPECT_EQ(result.Status(), response::kTimedOut);
  EXPECT_EQ(jobs.GetCount(), 0u);
  EXPECT_EQ(client.GetRequestTable().GetCount(), 0u);  // released
  // A time-out ends the one request and not the link.
  EXPECT_TRUE(client.IsConnected());
}

// The answer is due after 700 ms. The query gives up after 300 and the sleep adds 600, so at 900
// ms it has arrived, with some 200 ms to spare. It must neither fill the caller's table nor be
// taken as the answer to the next query.
TEST_F(UserClientTest, LateResponseAfterTimeOutIsDropped) {
  StartServer({"--delay", "1035=700"});
  client.SetTimeout(300);
  CDataTable<CTerminfo> terminals;
  EXPECT_FALSE(client.QueryTerminals(terminals, GetNullProgress()));
  platform::SleepMs(600);  // the late answer arrives meanwhile
  EXPECT_EQ(terminals.GetCount(), 0u);
  CGlobaloption options;
  EXPECT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
  EXPECT_EQ(options.LeastBalance, 100);
}

// Sequence numbers go up by one per request. Exactly two "recv" entries are expected, so
// connecting by itself adds none, and a query without parameters has a body of length 0.
TEST_F(UserClientTest, FirstRequestCarriesSequenceTwo) {
  StartServer();
  CGlobaloption options;
  ASSERT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
  ASSERT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
  const auto received = server->Journal("recv ");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "recv id=2 code=1033 length=0");
  EXPECT_EQ(received[1], "recv id=3 code=1033 length=0");
}

TEST_F(UserClientTest, WrongHeaderCrcEndsTheConnectionAndTheNextOneWorks) {
  StartServer({"--bad-crc", "1035"});
  client.SetTimeout(500);
  CDataTable<CTerminfo> terminals;
  EXPECT_FALSE(client.QueryTerminals(terminals, GetNullProgress()));
  EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
  EXPECT_EQ(terminals.GetCount(), 0u);
  // The same client object connects again to the server that is still running. Only replies to
  // 1035 are spoiled, so the options query gets a good header.
  ASSERT_TRUE(client.Connect(platform::LoopbackAddress(server->Port()), 16));
  CGlobaloption options;
  EXPECT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
}

TEST_F(UserClientTest, PasswordChangeChecksTheOldDigest) {
  StartServer();
  ASSERT_EQ(LoginAs(4, u"zhangwei"), response::kUserinfo);
  CUserinfo user;
  // The refused change comes first and must leave the password as it was, otherwise the next
  // change, which gives "secret" as the old one, would fail too.
  EXPECT_EQ(client.UpdateUser(client.MakePasswordChange(u"wrong", u"n3w"), user, GetNullProgress()),
            response::kWrongPassword);
  EXPECT_EQ(client.UpdateUser(client.MakePasswordChange(u"secret", u"n3w"), user, GetNullProgress()),
            response::kUserinfo);
  // Proves the change on the server: the old password stops working and the new one logs in, which
  // also leaves a user logged in for the e-mail change.
  EXPECT_EQ(LoginAs(4, u"zhangwei", u"secret"), response::kWrongPassword);
  EXPECT_EQ(LoginAs(4, u"zhangwei", u"n3w"), response::kUserinfo);
  EXPECT_EQ(client.UpdateUser(CVexaUserClient::MakeEmailChange(u"new@example.com"), user, GetNullProgress()),
            response::kUserinfo);
  EXPECT_EQ(user.Email, u"new@example.com");
  EXPECT_EQ(client.GetUser()->Email, u"new@example.com");  // the stored copy was replaced
}

// The answer is held back for 1000 ms and the cancel comes after about 150, so the command is
// still waiting when the flag is set.
TEST_F(UserClientTest, CancellingDuringTheWaitFailsTheCommand) {
  StartServer({"--delay", "257=1000"});
  ASSERT_EQ(LoginAs(4, u"zhangwei"), response::kUserinfo);
  CProgressBase progress;
  std::thread cancel([&] {
    platform::SleepMs(150);
    progress.SetCancelled(1);
  });
  CUserinfo user;
  EXPECT_EQ(client.UpdateUser(CVexaUserClient::MakeEmailChange(u"x@example.com"), user, progress),
            response::kCancelled);
  // The thread uses progress by reference and has to end before that goes out of scope. Destroying
  // a thread that was not joined would end the program.
  cancel.join();
  EXPECT_EQ(client.GetUser()->Email, u"zhangwei@example.com");  // nothing replaced
}

TEST_F(UserClientTest, ChecksAndDownloadsTheOfferedUpgrade) {
  StartServer();
  CUpgradePack pack;
  ASSERT_TRUE(client.CheckUpgrade(1, pack, GetNullProgress()));
  EXPECT_EQ(pack.ID, 7);
  EXPECT_EQ(pack.Version, u"1.1.0");
  EXPECT_EQ(server->Count("1037 type=1 version=1.0.0"), 1u);  // our own file version went along
  const std::filesystem::path target = server->Dir() / "VexaPrintSetup-1.1.0.run";
  // Uses the ID the server offered. The saved file is then compared byte for byte with the package
  // in the fixture folder, and an ID that was not offered has to fail.
  ASSERT_TRUE(client.DownloadUpgrade(pack.ID, Utf8ToUtf16(target.string()), GetNullProgress()));
  std::ifstream got(target, std::ios::binary);
  std::ifstream want(std::filesystem::path(VEXA_SERVER_FIXTURE).parent_path() / "packages/VexaPrintSetup-1.1.0.run",
                     std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), std::string(std::istreambuf_iterator<char>(want), {}));
  EXPECT_FALSE(client.DownloadUpgrade(99, Utf8ToUtf16(target.string()), GetNullProgress()));
}

TEST_F(UserClientTest, ReconnectsAndLogsInAgainAfterTheServerRestarts) {
  StartServer();
  // Kept because the client goes on trying this port, so the restarted server has to listen on the
  // same one.
  const uint16_t port = server->Port();
  // Drops the connection StartServer made, so that the one awaited below is the work of
  // StartReconnect.
  client.Disconnect();
  client.SetRetryDelays(50, 200);
  ASSERT_TRUE(client.StartReconnect(u"127.0.0.1", port));
  ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
  ASSERT_EQ(LoginAs(4, u"zhangwei"), response::kUserinfo);
  server->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));
  EXPECT_FALSE(client.IsLoggedIn());
  // Leaves the server down for a while, so that the retries have to outlast failed attempts. The
  // short delays set above keep the test quick.
  platform::SleepMs(500);
  // The new object is built before the old one is destroyed. That works because the old server was
  // stopped above and no longer holds the port.
  server = std::make_unique<CServerProcess>(std::vector<std::string>{}, std::string{}, port);
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
  // The test logs in itself after the link is back, as the loss of the connection ended the
  // earlier login.
  EXPECT_EQ(LoginAs(4, u"zhangwei"), response::kUserinfo);
  client.StopReconnect();
}

// The second argument selects the code page the text is converted to before hashing, so the same
// two characters give two different digests below. A SHA-512 value has 64 bytes, hence 128 hex
// digits. Plain ASCII such as "abc" has the same bytes in either encoding.
TEST(PasswordDigestTest, UpperCaseHexOfTheLegacyCodePage) {
  // SHA-512 of "abc", and of the GBK bytes of 密码 (C3 DC C2 EB).
  EXPECT_EQ(Utf16ToUtf8(PasswordDigest(u"abc", 0x0409)),
            "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
            "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F");
  EXPECT_EQ(Utf16ToUtf8(PasswordDigest(u"密码", 0x0804)),
            "B3403F01E3F2652DB00A32DE9F09E5D85EF97343B5C7CCE76A258ACF5A13349C"
            "F68762226006AA7037782DF6EF0A3256EE111010507DD33B195A44C76AF8A79F");
  // Windows-1252 cannot hold it: the UTF-8 bytes are digested instead.
  EXPECT_EQ(Utf16ToUtf8(PasswordDigest(u"密码", 0x0409)),
            "3DDC7F603E4311FFE52E6AB75C29CF8BC8634449A832B7896BA5C10B228BFD01"
            "B6E9D41BC7BC639E63DB8F7141DDCB2D9751B673219DD5FFFF5088C411B25690");
}

// What a wait's status means: the expected code is done, client-side
// values are local causes, a 1281 on a dead link is the link's end.
TEST(CommandResultTest, StatusesReadAsTheirCause) {
  using Cause = CommandResult::Cause;
  // The two kFailure rows differ only in the connected flag: on a live link the server refused, on
  // a dead one the link was lost. Lost connections and time-outs count as link failures; a
  // cancelled command does not.
  const struct {
    uint32_t status;
    bool connected;
    Cause cause;
    bool linkFailure;
    const char* text;
  } cases[] = {
      {response::kJobinfo, true, Cause::kDone, false, "done"},
      {response::kWrongPassword, true, Cause::kRefused, false, "refused with code 1285"},
      {response::kFailure, true, Cause::kRefused, false, "refused with code 1281"},
      {response::kFailure, false, Cause::kConnectionLost, true, "the connection was lost"},
      {response::kTimedOut, true, Cause::kTimedOut, true, "timed out"},
      {response::kCancelled, true, Cause::kCancelled, false, "cancelled"},
  };
  for (const auto& c : cases) {
    // The second argument is the code the command was waiting for. It is kJobinfo throughout, so
    // only the first row reads as done and converts to true.
    const CommandResult result = CommandResult::FromStatus(c.status, response::kJobinfo, c.connected);
    EXPECT_EQ(result.GetCause(), c.cause) << c.status;
    EXPECT_EQ(static_cast<bool>(result), c.cause == Cause::kDone) << c.status;
    EXPECT_EQ(result.Status(), c.status) << c.status;
    EXPECT_EQ(result.IsLinkFailure(), c.linkFailure) << c.status;
    EXPECT_EQ(result.Describe(), c.text);
  }
}

}  // namespace
