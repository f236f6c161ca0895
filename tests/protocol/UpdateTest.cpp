// The software update: version ordering, the installer's signature check,
// and the whole check against the server simulator with a signer made
// here, an "installer" script that records that it ran, and stand-ins for
// pkexec that run their argument or refuse.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/TcpSocket.h"
#include "platform/Version.h"
#include "protocol/ClientLimits.h"
#include "protocol/InstallerSignature.h"
#include "protocol/SoftwareUpdate.h"
#include "protocol/UpdateVersion.h"
#include "protocol/VexaUserClient.h"
#include "serialization/Strings.h"
#include "settings/Settings.h"
#include "tests/protocol/ServerProcess.h"
#include "tests/protocol/TestSigner.h"
#include "tests/support/SystemLogCapture.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, because the stream's first
// read already gives the end. The polling for the installer's record counts on this: it may ask
// before the record exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates, so a loop can reuse one path for case after case. The given mode replaces the file's
// mode once the bytes are written. The assertion ends only this helper, so a caller goes on after
// a failed write and the test is still marked as failed.
void WriteAll(const fs::path& p, const std::string& bytes,
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffered bytes, so a write error may show up only here. That is why the
  // stream is checked after the close and not before.
  out.close();
  ASSERT_FALSE(out.fail()) << p;
  fs::permissions(p, mode);
}

// Flips one byte of the signed content inside the DER, keeping it parseable.
std::string Tamper(std::string der, const std::string& content) {
  // The content has to lie in the signed bytes in one piece, also in the streamed form. If it is
  // not found, the bytes come back unchanged and the test fails here.
  const size_t at = der.find(content);
  EXPECT_NE(at, std::string::npos);
  // Changes the lowest bit of the middle byte of the content. No length changes, so the structure
  // still parses and only the signature check can notice.
  if (at != std::string::npos) der[at + content.size() / 2] ^= 0x01;
  return der;
}

// A private scratch folder for one test: the temporary folder (TMPDIR),
// the publisher certificate, the stand-in elevators and what the installer
// records.
class CScratch {
 public:
  // mkdtemp fills in the six X in place, so the pattern has to be a writable array, and it creates
  // the folder for its owner alone. The temporary folder is a separate subfolder, so that
  // certificates, elevators and the record in the root do not count as leftovers in TempIsEmpty.
  CScratch() {
    char pattern[] = "/tmp/vexa-update-test-XXXXXX";
    m_root = mkdtemp(pattern);
    fs::create_directory(Temp());
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the whole test program.
  ~CScratch() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  const fs::path& Root() const { return m_root; }
  fs::path Temp() const { return m_root / "tmp"; }
  fs::path Record() const { return m_root / "installer-ran.txt"; }
  bool TempIsEmpty() const { return fs::is_empty(Temp()); }

  // An installer that writes its folder's and its own mode to the record.
  std::string Installer() const {
    // stat prints one octal mode per line, the folder's first, and tr turns the line ends into
    // spaces: a folder and a file both at 700 give "700 700 ". The shell creates the record empty
    // before stat has written anything, so a reader should wait for content and not just for the
    // file.
    return "#!/bin/sh\nstat -c '%a' \"$(dirname \"$0\")\" \"$0\" | tr '\\n' ' ' > '" + Record().string() + "'\n";
  }
  // A stand-in for pkexec: run the program, or answer with a refusal.
  fs::path Elevator(int exitCode = -1) const {
    const fs::path path = m_root / ("elevator" + std::to_string(exitCode));
    // A negative code makes a script that replaces itself with the command it was given, so the
    // installer really runs. Any other code makes one that exits with it and never looks at its
    // arguments. Both need the execute bit, hence owner_all.
    WriteAll(path, exitCode < 0 ? "#!/bin/sh\nexec \"$@\"\n" : "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n",
             fs::perms::owner_all);
    return path;
  }

 private:
  fs::path m_root;
};

// Sets an environment variable for one scope and puts back what was there.
class CScopedEnv {
 public:
  // The old value is copied into a string at once, because the pointer from getenv may no longer
  // hold after setenv.
  CScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    EXPECT_EQ(setenv(name, value.c_str(), 1), 0);
  }
  ~CScopedEnv() {
    // An empty m_old means the variable was not set before. It is then removed again, since an
    // empty value is not the same as no variable.
    EXPECT_EQ(m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name), 0);
  }
  // Leaves m_old alone, so however often a test changes the value, the destructor still restores
  // the one from before the scope.
  void Set(const std::string& value) { EXPECT_EQ(setenv(m_name, value.c_str(), 1), 0); }
  // A copy would restore the variable a second time, possibly after a later change, so copying is
  // ruled out.
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name has to outlive the object. The callers here pass string
  // literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

// Points the temporary folder, the elevator and the publisher certificate
// at the scratch folder for one test and restores them afterwards.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    publisher.WriteCertificate(publisherPem);
    // Saved before anything is changed. Only the publisher certificate differs in the copy, so the
    // other limits stay as the process had them.
    m_savedLimits = GetClientLimits();
    CClientLimits limits = m_savedLimits;
    limits.publisherCert = publisherPem.string();
    SetClientLimits(limits);
  }
  // The limits are global to the process. Without this the next test would start with a
  // certificate path in a folder that has been deleted.
  void TearDown() override { SetClientLimits(m_savedLimits); }

  // Has to stay the first member: the ones below build their values from its paths. Destruction
  // runs the other way round, so the environment is restored before the folder is removed.
  CScratch scratch;
  CScopedEnv tmpdir{"TMPDIR", scratch.Temp().string()};
  CScopedEnv elevator{"VEXA_ELEVATOR", scratch.Elevator().string()};
  CTestSigner publisher{"Vexa test publisher"};
  fs::path publisherPem = scratch.Root() / "publisher.pem";

 private:
  CClientLimits m_savedLimits;
};

// Each pair is compared number by number, with a dot or a comma between numbers. For 1.10 against
// 1.9 the first numbers are equal and 10 beats 9, although as text "1.10" sorts first. A text that
// does not parse, on either side, gives false, so it can never cause an upgrade.
TEST(UpdateVersionTest, OrdersVersionTextsNumberByNumber) {
  struct Case {
    const char16_t* offered;
    const char16_t* ours;
    bool newer;
  } cases[] = {
      {u"1.0.1", u"1.0.0", true},
      {u"1.0.0", u"1.0.0", false},
      {u"0.9.9", u"1.0.0", false},
      {u"1.10", u"1.9", true},  // numbers, not text
      {u"2", u"1.99.99", true},
      {u"1.0", u"1.0.0.0", false},  // missing numbers count as 0
      {u"1.0.0.1", u"1.0", true},
      {u"3,0,11,50", u"3,0,11,49", true},
      {u"3,0,11,50", u"3.0.11.50", false},  // either separator
      {u"3,0,12,0", u"3.0.11.50", true},
      {u" 1.2 ", u"1.1", true},
      // Offers that cannot be ordered are never taken for upgrades.
      {u"", u"1.0.0", false},
      {u"1.x", u"1.0", false},
      {u"1..2", u"1", false},
      {u".2", u"1", false},
      {u"2.", u"1", false},
      {u"-2", u"1", false},
      {u"2", u"", false},
      {u"4294967295", u"1", true},
      {u"4294967296", u"1", false},  // beyond 32 bits
      {u"00000000000000000000000000000002", u"1", true},   // 32 characters
      {u"000000000000000000000000000000002", u"1", false},  // 33 characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.offered, c.ours), c.newer)
        << Utf16ToUtf8(c.offered) << " against " << Utf16ToUtf8(c.ours);
  }
  // Here our side is the build's own version. The first line holds while that is 1.0.0 or later,
  // the second while its first number stays below 999.
  EXPECT_FALSE(IsNewerVersion(u"1.0.0", platform::version::kFileVersion));
  EXPECT_TRUE(IsNewerVersion(u"999", platform::version::kFileVersion));
}

// The expected values draw a line between two kinds of failure. Bytes that are no complete
// SignedData with its content inside count as not signed: plain, cut short or detached. Bytes that
// parse but have altered content or a foreign signer count as invalid.
TEST_F(UpdateTest, VerifiesOnlyAnAttachedSignatureOfTheTrustedPublisher) {
  const std::string installer = scratch.Installer();
  const CTestSigner stranger("Someone else");
  const fs::path file = scratch.Root() / "download.tmp";
  // Made once and kept, because an ECDSA signature differs from call to call. The offsets for the
  // cuts below have to come from the very bytes that are cut. An end-of-contents marker is two
  // zero bytes, so dropping the last two removes just the outermost one.
  const std::string streamed = publisher.SignStreamed(installer);
  struct Case {
    const char* name;
    std::string bytes;
    SignatureCheck expected;
  } cases[] = {
      {"signed by the publisher", publisher.Sign(installer), SignatureCheck::kVerified},
      {"unsigned", installer, SignatureCheck::kNotSigned},
      {"empty", "", SignatureCheck::kNotSigned},
      {"tampered", Tamper(publisher.Sign(installer), installer), SignatureCheck::kInvalid},
      {"signed by another key", stranger.Sign(installer), SignatureCheck::kInvalid},
      {"detached signature", publisher.Sign(installer, true), SignatureCheck::kNotSigned},
      {"cut short", publisher.Sign(installer).substr(0, 200), SignatureCheck::kNotSigned},
      // The streamed form: indefinite lengths, the installer in parts.
      {"streamed by the publisher", streamed, SignatureCheck::kVerified},
      {"streamed and tampered", Tamper(streamed, installer), SignatureCheck::kInvalid},
      {"streamed, cut in the installer", streamed.substr(0, streamed.find(installer) + 10), SignatureCheck::kNotSigned},
      {"streamed, last end-of-contents missing", streamed.substr(0, streamed.size() - 2), SignatureCheck::kNotSigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file, c.bytes);
    std::ostringstream content;
    EXPECT_EQ(VerifyInstallerSignature(file, publisherPem, content), c.expected);
    // The verified content is the bare installer without the signature around it.
    if (c.expected == SignatureCheck::kVerified) { EXPECT_EQ(content.str(), installer); }
  }
  std::ostringstream content;
  EXPECT_EQ(VerifyInstallerSignature((scratch.Root() / "missing").string(), publisherPem, content),
            SignatureCheck::kUnreadable);
  // A good file is put back first, so that in the next two checks only the certificate, first
  // missing and then not PEM, can be the cause.
  WriteAll(file, publisher.Sign(installer));
  EXPECT_EQ(VerifyInstallerSignature(file, (scratch.Root() / "no.pem").string(), content),
            SignatureCheck::kUnreadable);
  WriteAll(scratch.Root() / "garbage.pem", "not a certificate\n");
  EXPECT_EQ(VerifyInstallerSignature(file, (scratch.Root() / "garbage.pem").string(), content),
            SignatureCheck::kUnreadable);
}

// The bound applies to the whole signed file, not to the installer inside it, and is inclusive: a
// limit equal to the file size passes, one byte less is too large.
TEST_F(UpdateTest, ReadsNoInstallerBeyondTheSizeBound) {
  const fs::path file = scratch.Root() / "download.tmp";
  WriteAll(file, publisher.Sign(scratch.Installer()));
  const uint64_t size = fs::file_size(file);
  std::ostringstream content;
  EXPECT_EQ(VerifyInstallerSignature(file, publisherPem, content, size), SignatureCheck::kVerified);
  std::ostringstream none;
  EXPECT_EQ(VerifyInstallerSignature(file, publisherPem, none, size - 1), SignatureCheck::kTooLarge);
  // A file over the bound must not leave even a part of its content in the output.
  EXPECT_TRUE(none.str().empty());
}

// Every file here carries an intact signature, so the signer alone decides the result. The two
// issued certificates come from the same authority and differ in their extended key usage, which
// is why the mail signer is refused.
TEST_F(UpdateTest, SystemTrustNeedsASignerCertifiedForCodeSigning) {
  const CTestSigner authority("Test authority", CTestSigner::Use::kAuthority);
  const CTestSigner codeSigner("Code signer", CTestSigner::Use::kCodeSigning, &authority);
  const CTestSigner mailSigner("Mail signer", CTestSigner::Use::kEmail, &authority);
  const fs::path authorityPem = scratch.Root() / "authority.pem";
  authority.WriteCertificate(authorityPem);
  // The system's trust store as OpenSSL finds it, narrowed to the test's authority.
  const CScopedEnv certFile{"SSL_CERT_FILE", authorityPem.string()};
  // Points at the empty temporary folder, so that no certificate from the machine's own folder can
  // take part.
  const CScopedEnv certFolder{"SSL_CERT_DIR", scratch.Temp().string()};
  const std::string installer = scratch.Installer();
  const fs::path file = scratch.Root() / "download.tmp";
  struct Case {
    const char* name;
    // A reference, because a signer owns its key and certificate through unique pointers and
    // cannot be copied.
    const CTestSigner& signer;
    SignatureCheck expected;
  } cases[] = {
      {"code signer under a trusted authority", codeSigner, SignatureCheck::kVerified},
      {"mail signer under a trusted authority", mailSigner, SignatureCheck::kInvalid},
      {"self-signed publisher not in the store", publisher, SignatureCheck::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file, c.signer.Sign(installer));
    std::ostringstream content;
    EXPECT_EQ(VerifyInstallerSignature(file, "", content), c.expected);
  }
}

// The whole check against the simulator offering one package.
class UpdateFromServerTest : public UpdateTest {
 protected:
  // A simulator that does not start or a failed connection also returns kStartFailed. No test here
  // expects that value, so a broken setup shows up as a wrong result. The version goes into the
  // XML unescaped and must not contain markup characters.
  UpdateResult Check(const std::string& version, const std::string& package, bool offered = true,
                     bool cancel = false) {
    const std::string fixture =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ServerFixture><Upgrade><Pack><ID>7</ID><Type>1</Type>"
        "<FilePath>VexaPrintSetup.run</FilePath><Version>" + version + "</Version></Pack>"
        "<Package>installer.bin</Package><Offered>" + (offered ? "1" : "0") + "</Offered></Upgrade></ServerFixture>\n";
    // Each call replaces the server, so its counts cover one check only. It is a member so that
    // the tests can still read them after the call.
    server = std::make_unique<CServerProcess>(std::vector<std::string>{}, fixture);
    server->WriteFile("installer.bin", package);
    if (!server->Start()) return UpdateResult::kStartFailed;
    CVexaUserClient client;
    if (!client.Connect(platform::LoopbackAddress(server->Port()), 16)) return UpdateResult::kStartFailed;
    CProgressBase progress;
    // Set before the check begins. The cancelled case still expects one 4097 request, so the
    // version query gets through and it is the download that fails.
    progress.SetCancelled(cancel ? 1 : 0);
    return CheckForUpdate(client, progress, scratch.Temp().string());
  }

  std::unique_ptr<CServerProcess> server;
};

TEST_F(UpdateFromServerTest, StartsAVerifiedNewerInstallerFromAPrivateFolder) {
  EXPECT_EQ(Check("99.0.0", publisher.Sign(scratch.Installer())), UpdateResult::kStarted);
  // The result comes back without waiting for the installer to finish, so its record is polled
  // for. Waiting for content and not for existence avoids reading the file between its creation
  // and the write.
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(scratch.Record()).size() > 0; }));
  // The folder and the verified installer were only the user's.
  EXPECT_EQ(ReadAll(scratch.Record()), "700 700 ");
  EXPECT_EQ(server->Count("1037 type=1 version=" + std::string(platform::version::kFileVersion)), 1u);
  EXPECT_EQ(server->Count("4097 "), 1u);
  // Polled as well, because the temporary folder may be emptied only after the check has returned.
  EXPECT_TRUE(WaitUntil([&] { return scratch.TempIsEmpty(); }));
}

// The downloads column shows the order of the steps: an offer that is missing or not newer is
// turned down before any 4097 request, while signature and elevation are judged after one
// download. Most rows keep the elevator that would run the installer, so a package let through by
// mistake would leave a record.
TEST_F(UpdateFromServerTest, RefusesWithoutRunningAnything) {
  const std::string installer = scratch.Installer();
  const CTestSigner stranger("Someone else");
  struct Case {
    const char* name;
    std::string version;
    std::string package;
    bool offered;
    bool cancel;
    int elevatorExit;  // -1: the stand-in runs the installer
    UpdateResult expected;
    size_t downloads;
  } cases[] = {
      {"nothing offered", "99.0.0", publisher.Sign(installer), false, false, -1, UpdateResult::kNoUpdate, 0},
      {"older version", "0.9.9", publisher.Sign(installer), true, false, -1, UpdateResult::kRefusedDowngrade, 0},
      {"same version written otherwise", "1,0,0,0", publisher.Sign(installer), true, false, -1,
       UpdateResult::kRefusedDowngrade, 0},
      {"unreadable version", "next", publisher.Sign(installer), true, false, -1, UpdateResult::kRefusedDowngrade, 0},
      {"unsigned", "99.0.0", installer, true, false, -1, UpdateResult::kVerificationFailed, 1},
      {"tampered", "99.0.0", Tamper(publisher.Sign(installer), installer), true, false, -1,
       UpdateResult::kVerificationFailed, 1},
      {"signed by another key", "99.0.0", stranger.Sign(installer), true, false, -1,
       UpdateResult::kVerificationFailed, 1},
      {"elevation declined", "99.0.0", publisher.Sign(installer), true, false, 126,
       UpdateResult::kElevationRefused, 1},
      {"elevation not authorised", "99.0.0", publisher.Sign(installer), true, false, 127,
       UpdateResult::kElevationRefused, 1},
      {"download cancelled", "99.0.0", publisher.Sign(installer), true, true, -1, UpdateResult::kDownloadFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, opened before the check, so that a line logged for an earlier
    // case cannot satisfy this one.
    CSystemLogCapture log;
    ASSERT_TRUE(log.IsActive());
    elevator.Set(scratch.Elevator(c.elevatorExit).string());
    EXPECT_EQ(Check(c.version, c.package, c.offered, c.cancel), c.expected);
    // A refused package is named with the reason in the system log.
    if (c.expected == UpdateResult::kRefusedDowngrade) {
      EXPECT_TRUE(log.Contains("warning: software update " + c.version + " refused: not newer than ")) << log.Text();
    } else if (c.expected == UpdateResult::kVerificationFailed) {
      EXPECT_TRUE(log.Contains("warning: software update ")) << log.Text();
      // Only the unsigned case passes the bare installer as its package, so this comparison picks
      // the expected reason.
      EXPECT_TRUE(log.Contains(c.package == installer ? " refused: the file is not signed\n"
                                                      : " refused: the signature or the signer is not valid\n"))
          << log.Text();
    }
    EXPECT_EQ(server->Count("4097 "), c.downloads);
    EXPECT_FALSE(fs::exists(scratch.Record()));
    // Checked without waiting: after a refusal the folder has to be empty by the time the check
    // returns.
    EXPECT_TRUE(scratch.TempIsEmpty());
  }
}

TEST_F(UpdateFromServerTest, AnOfferRefusedOnceIsNotFetchedAgainOnTheNextConnection) {
  const std::string installer = scratch.Installer();
  struct Case {
    const char* name;
    std::string version;
    std::string package;
    UpdateResult first;
    size_t downloads;  // over both checks
  } cases[] = {
      {"unsigned", "99.0.0", installer, UpdateResult::kVerificationFailed, 1},
      {"older version", "0.9.9", publisher.Sign(installer), UpdateResult::kRefusedDowngrade, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fixture =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<ServerFixture><Upgrade><Pack><ID>7</ID><Type>1</Type>"
        "<FilePath>VexaPrintSetup.run</FilePath><Version>" + c.version + "</Version></Pack>"
        "<Package>installer.bin</Package><Offered>1</Offered></Upgrade></ServerFixture>\n";
    // One server serves both checks, so its counts add up over them. The Check helper would start
    // a new one for each call.
    CServerProcess offering(std::vector<std::string>{}, fixture);
    offering.WriteFile("installer.bin", c.package);
    ASSERT_TRUE(offering.Start());
    // The memory of refusals lives outside the client. Each round makes a new client and passes
    // this same object, which is how the second round gets kAlreadyRefused.
    CRefusedUpdates refused;
    for (UpdateResult expected : {c.first, UpdateResult::kAlreadyRefused}) {
      CVexaUserClient client;
      ASSERT_TRUE(client.Connect(platform::LoopbackAddress(offering.Port()), 16));
      EXPECT_EQ(CheckForUpdate(client, GetNullProgress(), scratch.Temp().string(), refused), expected);
    }
    // The version is asked for on both connections. Only the download is saved: the unsigned
    // package is fetched once, not twice.
    EXPECT_EQ(offering.Count("1037 "), 2u);
    EXPECT_EQ(offering.Count("4097 "), c.downloads);
    EXPECT_TRUE(scratch.TempIsEmpty());
  }
}

TEST_F(UpdateTest, RunUpdateAcceptsPathsUpToTheShellLimit) {
  // Pads a folder name so that the installer's path has exactly n characters.
  auto pathOfLength = [&](size_t n) {
    const std::string base = (scratch.Root() / "p").string();
    const std::string name = "/x.tmp";
    // With a root of 28 characters the base has 30 and the file name 6, so n = 259 needs 223 times
    // 'd' and n = 260 needs 224. A length shorter than base and name together would wrap around,
    // and the folder name has to stay within the file system's limit for one name.
    const fs::path folder = base + std::string(n - base.size() - name.size(), 'd');
    fs::create_directories(folder);
    return folder.string() + name;
  };
  const std::string signedInstaller = publisher.Sign(scratch.Installer());
  for (size_t n : {259u, 260u}) {
    SCOPED_TRACE(n);
    const std::string path = pathOfLength(n);
    ASSERT_EQ(path.size(), n);
    WriteAll(path, signedInstaller);
    EXPECT_EQ(CVexaUserClient::RunUpdate(Utf8ToUtf16(path)), n == 259);
    // For 260 the wait is expected to run out, so it is kept at 200, while the accepted path gets
    // plenty of time for the installer to run.
    EXPECT_EQ(WaitUntil([&] { return fs::exists(scratch.Record()); }, n == 259 ? 10000 : 200), n == 259);
    // Otherwise the record from the round with 259 would make the round with 260 look as if it had
    // run. Removing a file that is not there is no error.
    fs::remove(scratch.Record());
    EXPECT_TRUE(WaitUntil([&] { return scratch.TempIsEmpty(); }));
  }
  EXPECT_FALSE(CVexaUserClient::RunUpdate(u""));
}

// Two different failures: an elevator that runs and exits with 126, and one that does not exist,
// which StartUpdate reports as kStartFailed. The changed variable takes effect on the next call in
// the same process.
TEST_F(UpdateTest, RunUpdateIsFalseWhenTheElevationIsRefused) {
  const fs::path file = scratch.Root() / "download.tmp";
  WriteAll(file, publisher.Sign(scratch.Installer()));
  elevator.Set(scratch.Elevator(126).string());
  EXPECT_FALSE(CVexaUserClient::RunUpdate(Utf8ToUtf16(file.string())));
  elevator.Set((scratch.Root() / "no-such-elevator").string());
  EXPECT_EQ(CVexaUserClient::StartUpdate(Utf8ToUtf16(file.string())), CVexaUserClient::UpdateStart::kStartFailed);
  EXPECT_FALSE(fs::exists(scratch.Record()));
  EXPECT_TRUE(scratch.TempIsEmpty());
}

}  // namespace
