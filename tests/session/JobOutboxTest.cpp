// The outbox folder on its own: what Keep stores and how it survives a new
// start, what an unfinished write or a damaged record leaves and how the
// start deals with it, the bounds at and one past each limit, and the age.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "session/ClientSettings.h"
#include "session/JobOutbox.h"
#include "tests/intake/PipeTestSupport.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class JobOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = MakeScratchFolder();
    folder = scratch + "/state/VexaPrint/outbox";
  }
  void TearDown() override { RemoveFolder(scratch); }

  // A package of n bytes outside the outbox, as the pipe server leaves it.
  std::string Package(const std::string& name, size_t n) {
    const std::string path = scratch + "/" + name;
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + name.size()) & 0xFF);
    WriteAll(path, bytes);
    return path;
  }

  std::string scratch, folder;
};

TEST_F(JobOutboxTest, KeptJobIsStoredDurablyAndFoundAgainAfterARestart) {
  const std::string first = Package("a.tmp", 5000);
  const std::string second = Package("b.tmp", 7000);
  const std::string firstBytes = ReadAll(first);
  std::string why;
  {
    CJobOutbox outbox(folder, {});
    ASSERT_TRUE(outbox.Recover(why)) << why;
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const OutboxKeep a = outbox.Keep(first, {"Report\nwith a line break", 3, 42});
    ASSERT_TRUE(a) << a.why;
    const OutboxKeep b = outbox.Keep(second, {"Second", 1, 0});
    ASSERT_TRUE(b) << b.why;
    EXPECT_FALSE(std::filesystem::exists(first));  // moved in, not left behind
    ASSERT_TRUE(outbox.Update(b.id, [](OutboxRecord& r) {
      r.entry.state = OutboxEntry::State::kRefused;
      r.entry.reason = "refused with code 1";
    }));
  }
  CJobOutbox again(folder, {});
  ASSERT_TRUE(again.Recover(why)) << why;
  const std::vector<OutboxEntry> list = again.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].document, "Report\nwith a line break");
  EXPECT_EQ(list[0].pages, 3u);
  EXPECT_EQ(list[0].spoolerJobId, 42);
  EXPECT_EQ(list[0].bytes, 5000u);
  EXPECT_EQ(list[0].state, OutboxEntry::State::kWaiting);
  EXPECT_EQ(ReadAll(list[0].packagePath), firstBytes);  // byte for byte
  EXPECT_LT(list[0].sequence, list[1].sequence);
  EXPECT_EQ(list[1].state, OutboxEntry::State::kRefused);
  EXPECT_EQ(list[1].reason, "refused with code 1");
  EXPECT_EQ(again.CountToSend(), 1u);
  // A new job after the restart comes after the old ones.
  const OutboxKeep c = again.Keep(Package("c.tmp", 10), {"Third", 1, 0});
  ASSERT_TRUE(c) << c.why;
  EXPECT_GT(again.List().back().sequence, list[1].sequence);

  ASSERT_TRUE(again.Remove(list[0].id));
  EXPECT_FALSE(std::filesystem::exists(list[0].packagePath));
  EXPECT_FALSE(again.Remove(list[0].id));
  CJobOutbox third(folder, {});
  ASSERT_TRUE(third.Recover(why));
  EXPECT_EQ(third.Count(), 2u);
}

// The start removes what an unfinished write left and sets damaged records
// aside (listed, never sent) without losing the good ones beside them.
TEST_F(JobOutboxTest, RecoverCleansUnfinishedWritesAndSetsDamagedRecordsAside) {
  std::string why;
  std::string good, goodRecord;
  {
    CJobOutbox outbox(folder, {});
    ASSERT_TRUE(outbox.Recover(why));
    const OutboxKeep kept = outbox.Keep(Package("good.tmp", 100), {"Good", 1, 0});
    ASSERT_TRUE(kept);
    good = kept.id;
    goodRecord = ReadAll(folder + "/" + good + ".state");
  }
  auto record = [&](const std::string& field, const std::string& value) {
    std::string text = goodRecord;
    const size_t at = text.find("\n" + field + "=");
    const size_t end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, field + "=" + value);
  };
  const struct Case {
    const char* id;
    std::string record;  // empty: none
    size_t packageBytes;
    const char* reason;  // part of the damage's reason; null: cleaned away
  } cases[] = {
      {"job-90000001", {}, 100, nullptr},  // a package whose record never came
      {"job-90000002", "not a record\n", 100, "not an outbox record"},
      {"job-90000003", record("state", "printing"), 100, "the state 'printing' is unknown"},
      {"job-90000004", record("pages", "-1"), 100, "pages is no number"},
      {"job-90000005", goodRecord.substr(0, goodRecord.size() - 3), 100, "last line is unfinished"},
      {"job-90000006", record("bytes", "100"), 99, "holds 99 bytes, not the 100"},
      {"job-90000007", goodRecord, 0, "package is missing"},
      {"job-90000008", goodRecord + "document=again\n", 100, "given twice"},
      // At the size bound a record is read; one past, it is not.
      {"job-90000009", record("reason", std::string(CJobOutbox::kMaxRecordBytes - goodRecord.size(), 'r')), 100,
       "reason is malformed or too long"},
      {"job-90000010", record("reason", std::string(CJobOutbox::kMaxRecordBytes - goodRecord.size() + 1, 'r')), 100,
       "more than the 16384 a record may"},
  };
  for (const Case& c : cases) {
    if (!c.record.empty()) WriteAll(folder + "/" + c.id + ".state", c.record);
    if (c.packageBytes > 0) WriteAll(folder + "/" + c.id + ".zip", std::string(c.packageBytes, 'z'));
  }
  // Temporary files of a write that did not finish.
  WriteAll(folder + "/.job-90000011.zip.Ab12Cd", "partial");
  WriteAll(folder + "/.job-90000011.state.Ab12Cd", "partial");
  WriteAll(folder + "/notes.txt", "not ours");

  CJobOutbox outbox(folder, {});
  ASSERT_TRUE(outbox.Recover(why)) << why;
  const std::vector<OutboxEntry> list = outbox.List();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto it = std::find_if(list.begin(), list.end(), [&](const OutboxEntry& e) { return e.id == c.id; });
    if (!c.reason) {
      EXPECT_EQ(it, list.end());
      EXPECT_FALSE(std::filesystem::exists(folder + "/" + c.id + ".zip"));
      continue;
    }
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->state, OutboxEntry::State::kDamaged);
    EXPECT_NE(it->reason.find(c.reason), std::string::npos) << it->reason;
    // Set aside, not deleted: the user decides.
    if (!c.record.empty()) {
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + std::string(c.id) + ".state"));
    }
    EXPECT_FALSE(outbox.Update(c.id, [](OutboxRecord&) {}));
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/.job-90000011.zip.Ab12Cd"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/.job-90000011.state.Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  const auto kept = std::find_if(list.begin(), list.end(), [&](const OutboxEntry& e) { return e.id == good; });
  ASSERT_NE(kept, list.end());
  EXPECT_EQ(kept->state, OutboxEntry::State::kWaiting);
  EXPECT_EQ(outbox.CountToSend(), 1u);
  // A damaged one can still be deleted.
  EXPECT_TRUE(outbox.Remove("job-90000002"));
}

// Each bound refuses the job that would pass it, names the bound, and
// leaves the package where it was; at the bound the job is kept.
TEST_F(JobOutboxTest, EachBoundKeepsAtItsLimitAndRefusesOnePast) {
  constexpr size_t kBytes = 1000;
  const struct Case {
    const char* name;
    OutboxLimits limits;
    uint64_t freeBytes;
    size_t keptBefore;  // jobs of kBytes kept first
    bool kept;
    const char* names;  // part of the refusal
  } cases[] = {
      {"count at the limit", {3, 1 << 30, 0, 7}, 1 << 30, 2, true, nullptr},
      {"count one past", {3, 1 << 30, 0, 7}, 1 << 30, 3, false, "Network.OutboxMaxJobs"},
      {"bytes at the limit", {100, 3 * kBytes, 0, 7}, 1 << 30, 2, true, nullptr},
      {"bytes one past", {100, 3 * kBytes - 1, 0, 7}, 1 << 30, 2, false, "Network.OutboxMaxBytes"},
      {"free space at the floor", {100, 1 << 30, 5000, 7}, 5000 + kBytes, 0, true, nullptr},
      {"free space one under the floor", {100, 1 << 30, 5001, 7}, 5000 + kBytes, 0, false,
       "Network.MinFreeDiskBytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveFolder(scratch + "/state");
    uint64_t free = 1 << 30;
    CJobOutbox outbox(folder, c.limits, [&](const std::string&) { return std::optional<uint64_t>(free); });
    std::string why;
    ASSERT_TRUE(outbox.Recover(why));
    for (size_t i = 0; i < c.keptBefore; ++i) {
      ASSERT_TRUE(outbox.Keep(Package("before" + std::to_string(i), kBytes), {"Before", 1, 0}));
    }
    free = c.freeBytes;
    const std::string package = Package("new.tmp", kBytes);
    const OutboxKeep result = outbox.Keep(package, {"New", 1, 0});
    EXPECT_EQ(static_cast<bool>(result), c.kept) << result.why;
    EXPECT_EQ(outbox.Count(), c.keptBefore + (c.kept ? 1 : 0));
    if (!c.kept) {
      EXPECT_TRUE(result.bound);
      EXPECT_NE(result.why.find(c.names), std::string::npos) << result.why;
      EXPECT_TRUE(std::filesystem::exists(package));
    }
  }
}

// A document name longer than a record holds is cut at a character, and
// the job is kept, not refused or read back as damaged.
TEST_F(JobOutboxTest, ALongDocumentNameIsCutAtACharacterAndReadsBack) {
  std::string name;
  while (name.size() < 5000) name += "\xE6\x96\x87";  // 文, three bytes
  std::string why;
  {
    CJobOutbox outbox(folder, {});
    ASSERT_TRUE(outbox.Recover(why));
    ASSERT_TRUE(outbox.Keep(Package("a.tmp", 10), {name, 1, 0}));
  }
  CJobOutbox again(folder, {});
  ASSERT_TRUE(again.Recover(why));
  const OutboxEntry entry = again.List().at(0);
  EXPECT_EQ(entry.state, OutboxEntry::State::kWaiting) << entry.reason;
  EXPECT_EQ(entry.document.size(), 4095u);  // 1365 whole characters: 4096 would split one
  EXPECT_EQ(entry.document, name.substr(0, 4095));
}

TEST_F(JobOutboxTest, AJobIsShownAsOldFromItsAgeBoundOnAndNeverDeletedForIt) {
  CJobOutbox outbox(folder, {100, 1 << 30, 0, 7});
  std::string why;
  ASSERT_TRUE(outbox.Recover(why));
  ASSERT_TRUE(outbox.Keep(Package("a.tmp", 10), {"Aged", 1, 0}));
  const int64_t kept = outbox.List()[0].keptAt;
  const int64_t week = 7 * 86400;
  EXPECT_FALSE(outbox.List(kept + week - 1)[0].old);
  EXPECT_TRUE(outbox.List(kept + week)[0].old);
  EXPECT_EQ(outbox.List(kept + 100 * week).size(), 1u);

  CJobOutbox never(folder, {100, 1 << 30, 0, 0});
  ASSERT_TRUE(never.Recover(why));
  EXPECT_FALSE(never.List(kept + 100 * week)[0].old);
}

TEST_F(JobOutboxTest, AFolderThatCannotBeMadeIsReported) {
  WriteAll(scratch + "/state", "a file where the folder would go");
  CJobOutbox outbox(folder, {});
  std::string why;
  EXPECT_FALSE(outbox.Recover(why));
  EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
  const OutboxKeep kept = outbox.Keep(Package("a.tmp", 10), {"Nowhere", 1, 0});
  EXPECT_FALSE(kept);
  EXPECT_FALSE(kept.bound);
  EXPECT_TRUE(std::filesystem::exists(scratch + "/a.tmp"));
}

// The Network settings give the outbox its switch and bounds; the wait of
// EndDoc stays inside the plug-in's own fixed limit whatever the file says.
TEST(OutboxSettingsTest, SettingsGiveTheBoundsAndKeepTheWaitWithinSixtySeconds) {
  const struct {
    int32_t seconds;
    uint32_t waitMs;
  } waits[] = {{30, 30000}, {60, 60000}, {61, 60000}, {0, 0}, {-1, 0}};
  for (const auto& w : waits) {
    CNetworkSettings network;
    network.EndDocWaitSeconds = w.seconds;
    EXPECT_EQ(OutboxOptionsOf(network).endDocWaitMs, w.waitMs) << w.seconds;
  }
  CNetworkSettings network;
  network.Outbox = 0;
  network.OutboxMaxJobs = 5;
  network.OutboxMaxBytes = 6;
  network.MinFreeDiskBytes = 7;
  network.OutboxOldDays = 8;
  const OutboxOptions options = OutboxOptionsOf(network);
  EXPECT_FALSE(options.on);
  EXPECT_EQ(options.limits.maxJobs, 5u);
  EXPECT_EQ(options.limits.maxBytes, 6u);
  EXPECT_EQ(options.limits.minFreeBytes, 7u);
  EXPECT_EQ(options.limits.oldAfterDays, 8u);
  EXPECT_TRUE(OutboxOptionsOf(CNetworkSettings()).on);
}

}  // namespace
