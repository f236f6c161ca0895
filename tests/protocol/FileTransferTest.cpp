// Uploads and downloads against the real server simulator, with the
// simulator's misbehaviours standing in for a faulty server.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/TcpSocket.h"
#include "platform/Tick.h"
#include "protocol/MessagePump.h"
#include "platform/Wait.h"
#include "protocol/VexaUserClient.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/support/Wait.h"

namespace {

// Runs uploads and downloads of the real client against a simulator process and checks them from
// both sides: by the client's results and files, and by the journal of requests the simulator
// keeps, whose lines start with the command's number. StartServer launches a simulator with
// switches for the wanted misbehaviour, lays out the package files named in this fixture, connects
// and logs in as its one user. A test then transfers files in the simulator's folder and compares
// bytes, chunk sizes and session closes.
const char kFixture[] = R"(<?xml version="1.0" encoding="utf-8" ?>
<ServerFixture>
  <Users><User><User><UserID>12</UserID><Username>zhangwei</Username></User><Password>secret</Password></User></Users>
  <Jobs>
    <Job><Job><JobID>1</JobID><UserID>12</UserID><Doctype>2</Doctype></Job><Package>empty.bin</Package></Job>
    <Job><Job><JobID>2</JobID><UserID>12</UserID><Doctype>2</Doctype></Job><Package>big.bin</Package></Job>
  </Jobs>
</ServerFixture>
)";

// The second term shifts the pattern by one every 251 bytes, so it does not simply repeat every
// 256. Byte 0 is 0, byte 256 is 1 and byte 65536 is 5: a chunk written twice or in the wrong place
// changes the content.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// A file that cannot be opened reads as an empty string; a test that must tell missing from empty
// has to ask the file system.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Says "cancelled" the first time it is asked, i.e. after the first chunk.
class CCancelAtOnce final : public CProgressBase {
 public:
  int IsCancelled() override { return 1; }
};

class FileTransferTest : public ::testing::Test {
 protected:
  // May be called again within a test: it replaces the simulator and connects the same client
  // anew. The files are written before Start, so the packages the fixture names are in place when
  // the simulator comes up.
  void StartServer(std::vector<std::string> args) {
    server = std::make_unique<CServerProcess>(std::move(args), kFixture);
    server->WriteFile("empty.bin", "");
    server->WriteFile("big.bin", Pattern(200000));
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(client.Connect(platform::LoopbackAddress(server->Port()), 16));
    CUserinfo user;
    ASSERT_EQ(client.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), user).Status(), response::kUserinfo);
  }
  std::u16string Local(const std::string& name) { return Utf8ToUtf16((server->Dir() / name).string()); }

  // Declared before the client and so destroyed after it: the client closes its link while the
  // simulator is still there.
  std::unique_ptr<CServerProcess> server;
  CVexaUserClient client;
};

TEST_F(FileTransferTest, UploadsInChunksBoundedByCacheHit) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t size;
    bool ok;
    std::vector<std::string> chunks;  // the 4098 lines, session ids stripped
    // Zero in each row: a finished upload ends with the chunk of n=0 instead of a close, and a
    // refused open leaves no session to close.
    size_t closes;
  } cases[] = {
      {"empty file", {}, 0, true, {"n=0"}, 0},
      {"exactly one chunk", {"--cache-hit", "65536"}, 65536, true, {"n=65536", "n=0"}, 0},
      {"cache hit 0", {"--cache-hit", "0"}, 65536, true, {"n=0"}, 0},
      {"small cache hit", {"--cache-hit", "1000"}, 2500, true, {"n=1000", "n=1000", "n=500", "n=0"}, 0},
      {"refused open", {"--refuse-upload"}, 1000, false, {}, 0},
      {"without session", {"--no-session"}, 70000, true, {"n=65536", "n=4464", "n=0"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.args);
    const std::string content = Pattern(c.size);
    server->WriteFile("job.zip", content);
    CJobTicket ticket;
    ticket.DocName = u"报告.pdf";
    CJobinfo job;
    EXPECT_EQ(client.UploadJob(0, 12, ticket, Local("job.zip"), 1, 1, job, GetNullProgress()).Ok(), c.ok);
    EXPECT_GE(job.JobID, 1000);  // the server created the job first in every case
    std::vector<std::string> chunks;
    // Keeps the text after the last space before n=, so a line ending in "n=1000" gives just that.
    // For 2500 bytes at a cache hit of 1000 the list is 1000, 1000, 500 and the final 0.
    for (const std::string& line : server->Journal("4098 ")) chunks.push_back(line.substr(line.rfind(" n=") + 1));
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(server->Count("4106 "), c.closes);
    // Rows with only the final n=0 sent no content, so there is nothing to compare; with a cache
    // hit of 0 that holds even for a file of 65536 bytes.
    if (c.ok && c.chunks.size() > 1) {
      EXPECT_EQ(server->StoredUpload(), content);
    }
    // The three are the chunks of 65536 and 4464 bytes and the final empty one, each sent under
    // session 0.
    if (std::string(c.name) == "without session") {
      EXPECT_EQ(server->Count("4098 session=0 "), 3u);
    }
    if (std::string(c.name) == "empty file") {
      EXPECT_EQ(server->Count("4096 name=job.zip size=0 "), 1u);
    }
    client.Disconnect();
  }
}

// The job the server makes of an upload keeps the ticket's description of
// the sheets, which the job lists show.
TEST_F(FileTransferTest, TheUploadedJobKeepsTheTicketsDescription) {
  StartServer({});
  // The package is a plain byte pattern that describes no sheets, so the values checked below can
  // only come from the ticket.
  server->WriteFile("job.zip", Pattern(1000));
  CJobTicket ticket;
  ticket.DocName = u"Poster";
  ticket.TotalPages = 2;
  ticket.Color = 2;
  ticket.Duplex = 3;
  ticket.PaperSize = 8;
  ticket.FormName = u"A3";
  ticket.ComputerName = u"DESK-7";
  ticket.IP = u"192.0.2.7";
  CJobinfo job;
  ASSERT_TRUE(client.UploadJob(0, 12, ticket, Local("job.zip"), 1, 1, job, GetNullProgress()));
  EXPECT_EQ(job.Docname, u"Poster");
  EXPECT_EQ(job.TotalPages, 2);
  EXPECT_EQ(job.Color, 2);
  EXPECT_EQ(job.Duplex, 3);
  EXPECT_EQ(job.PaperSize, 8);
  EXPECT_EQ(job.Formname, u"A3");
  EXPECT_EQ(job.ComputerName, u"DESK-7");
  EXPECT_EQ(job.IP, u"192.0.2.7");
}

TEST_F(FileTransferTest, UploadFailuresCloseTheSession) {
  // The file needs four chunks, so a link dropped after the first one breaks the upload in its
  // middle.
  StartServer({"--close-after-chunks", "1"});
  server->WriteFile("job.zip", Pattern(200000));
  CJobinfo job;
  client.SetTimeout(1000);
  EXPECT_FALSE(client.UploadJob(0, 12, CJobTicket{}, Local("job.zip"), 1, 1, job, GetNullProgress()));
  EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }));

  StartServer({});
  server->WriteFile("job.zip", Pattern(200000));
  CCancelAtOnce cancel;
  EXPECT_FALSE(client.UploadJob(0, 12, CJobTicket{}, Local("job.zip"), 1, 1, job, cancel));
  // One chunk and no final n=0, so the server has no reason to take the cancelled upload for a
  // complete one.
  EXPECT_EQ(server->Count("4098 "), 1u);
  const std::string opened = server->Journal("4096 ").at(0);
  // Takes the rest of the line from "session=" on. The close must name the very session that the
  // open was given.
  const std::string session = opened.substr(opened.find("session="));
  EXPECT_EQ(server->Journal("4106 "), std::vector<std::string>{"4106 " + session});

  // A missing file fails after the server accepted the job record.
  EXPECT_FALSE(client.UploadJob(0, 12, CJobTicket{}, Local("missing.zip"), 1, 1, job, GetNullProgress()));
  // The cancelled upload and the one without a file each made a job; the job from the first
  // simulator is not in this journal.
  EXPECT_EQ(server->Count("1025 "), 2u);
}

TEST_F(FileTransferTest, DownloadsWriteTheWholeFile) {
  struct Case {
    const char* name;
    int32_t job;
    std::vector<std::string> args;
    size_t size;
  } cases[] = {
      {"empty package", 1, {}, 0},
      {"several chunks", 2, {}, 200000},
      {"without session", 2, {"--no-session"}, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.args);
    EXPECT_TRUE(client.DownloadJob(c.job, Local("out.zip"), GetNullProgress()));
    EXPECT_EQ(ReadAll(server->Dir() / "out.zip"), Pattern(c.size));
    // As with uploads, a download that runs to its end sends no close.
    EXPECT_EQ(server->Count("4106 "), 0u);
    client.Disconnect();
  }
}

// Both runs are cancelled after one chunk, and only the session id decides whether a close
// follows: for id 0 there is nothing on the server to end.
TEST_F(FileTransferTest, CancelledDownloadClosesOnlyARealSession) {
  for (bool withSession : {true, false}) {
    SCOPED_TRACE(withSession ? "session" : "no session");
    StartServer(withSession ? std::vector<std::string>{} : std::vector<std::string>{"--no-session"});
    CCancelAtOnce cancel;
    EXPECT_FALSE(client.DownloadJob(2, Local("out.zip"), cancel));
    EXPECT_EQ(ReadAll(server->Dir() / "out.zip").size(), 65536u);  // the partial file stays
    const std::string opened = server->Journal("4097 ").at(0);
    const std::string session = opened.substr(opened.find("session="));
    if (withSession) {
      EXPECT_NE(session, "session=0");
      EXPECT_EQ(server->Journal("4106 "), std::vector<std::string>{"4106 " + session});
    } else {
      EXPECT_EQ(session, "session=0");
      EXPECT_EQ(server->Count("4099 session=0 "), 1u);
      EXPECT_EQ(server->Count("4106 "), 0u);
    }
    client.Disconnect();
  }
}

TEST_F(FileTransferTest, ChunkLongerThanItsPacketEndsTheConnection) {
  StartServer({"--oversized-chunk"});
  client.SetTimeout(500);
  EXPECT_FALSE(client.DownloadJob(2, Local("out.zip"), GetNullProgress()));
  // Checked without polling: the link has to be down by the time the failed command returns.
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(ReadAll(server->Dir() / "out.zip"), "");  // nothing of the bad chunk was written
  ASSERT_TRUE(client.Connect(platform::LoopbackAddress(server->Port()), 16));
  CGlobaloption options;
  EXPECT_TRUE(client.QueryGlobalOptions(options, GetNullProgress()));
}

// A server that sends more than it announced: the command fails at the first
// chunk past the size, the link ends (the wait does not run to its time-out)
// and the partial file is gone. Exactly the announced size still downloads.
TEST_F(FileTransferTest, DownloadIsHeldToItsAnnouncedSize) {
  // The package really holds 200000 bytes. Its first chunk of 65536 already passes both smaller
  // sizes, the second of them by a single byte.
  struct Case {
    const char* announced;
    bool ok;
  } cases[] = {{"100", false}, {"65535", false}, {"200000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    StartServer({"--announce-size", c.announced});
    const uint32_t start = platform::GetTickCount();
    EXPECT_EQ(client.DownloadJob(2, Local("out.zip"), GetNullProgress()).Ok(), c.ok);
    // Half the time-out shows that the excess itself ended the command. The unsigned difference
    // stays right even if the tick count wraps in between.
    EXPECT_LT(platform::GetTickCount() - start, client.GetTimeout() / 2);
    EXPECT_EQ(std::filesystem::exists(server->Dir() / "out.zip"), c.ok);
    EXPECT_EQ(client.IsConnected(), c.ok);
    client.Disconnect();
  }
}

// Records every position it is given, and when.
class CRecordingProgress final : public CProgressBase {
 public:
  // Both lists grow together, so an index names a position and its time. The call is passed on to
  // the base so that it behaves as without the recording.
  int SetPos(int value) override {
    positions.push_back(value);
    ticks.push_back(platform::GetTickCount());
    return CProgressBase::SetPos(value);
  }
  std::vector<int> positions;
  std::vector<uint32_t> ticks;
};

TEST_F(FileTransferTest, ProgressMovesAtMostEveryHundredMilliseconds) {
  // Each of the ten data chunks is answered after 40 ms, so the upload lasts at least 400 ms: long
  // enough for steps more than 100 ms apart, with several chunks between them.
  StartServer({"--delay", "4098=40"});
  server->WriteFile("job.zip", Pattern(10 * 65536));
  CRecordingProgress progress;
  int pumped = 0;
  SetThreadMessagePump([&] { ++pumped; });
  CJobinfo job;
  EXPECT_TRUE(client.UploadJob(0, 12, CJobTicket{}, Local("job.zip"), 1, 1, job, progress));
  // The pump refers to a local variable, so it is removed before the test returns.
  SetThreadMessagePump(nullptr);
  EXPECT_EQ(progress.GetLower(), 0);
  EXPECT_EQ(progress.GetUpper(), 100);
  ASSERT_GE(progress.positions.size(), 2u);  // the initial 0, then at least one step
  EXPECT_EQ(progress.positions.front(), 0);
  for (size_t i = 1; i < progress.positions.size(); ++i) {
    EXPECT_GT(progress.positions[i], progress.positions[i - 1]);
    EXPECT_LE(progress.positions[i], 100);
    // More than 100 ms must have passed. With replies at 40, 80 and 120 ms, the third is the first
    // that may move the bar.
    EXPECT_GT(progress.ticks[i] - progress.ticks[i - 1], 100u);
  }
  // The pump must have run at least once for each step after the initial 0.
  EXPECT_GE(pumped, static_cast<int>(progress.positions.size()) - 1);
}

TEST_F(FileTransferTest, UploadedJobDownloadsAsItWasSent) {
  StartServer({});
  // Four full chunks and one of 37857 bytes, so both directions also handle a short last chunk.
  const std::string content = Pattern(300001);
  server->WriteFile("job.zip", content);
  CJobinfo job;
  ASSERT_TRUE(client.UploadJob(0, 12, CJobTicket{}, Local("job.zip"), 1, 1, job, GetNullProgress()));
  ASSERT_TRUE(client.DownloadJob(job.JobID, Local("back.zip"), GetNullProgress()));
  EXPECT_EQ(ReadAll(server->Dir() / "back.zip"), content);
  // A job without a file is complete once the server has accepted it.
  EXPECT_TRUE(client.UploadJob(0, 12, CJobTicket{}, u"", 1, 1, job, GetNullProgress()));
  // Only the first upload opened a file on the server; the empty path sent none.
  EXPECT_EQ(server->Count("4096 "), 1u);
}

TEST_F(FileTransferTest, DownloadOfUnknownJobFailsWithoutTransfer) {
  StartServer({});
  EXPECT_FALSE(client.DownloadJob(77, Local("out.zip"), GetNullProgress()));
  // The server refuses job 77, which the fixture lacks, and the client must stop there without
  // asking to open a file.
  EXPECT_EQ(server->Count("4097 "), 0u);
}

}  // namespace
