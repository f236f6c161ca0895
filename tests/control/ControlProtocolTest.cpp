// The control socket's wire: requests and replies survive every byte a
// field may hold, the bounds hold at their edge, and a reply that breaks
// one is refused rather than half read.
#include <gtest/gtest.h>

#include <string>

#include "control/ControlProtocol.h"

namespace {

using control::Command;
using control::Reply;

// Each command goes through EncodeRequest and DecodeRequest and must come back equal; then
// malformed lines must each fail with a reason.
TEST(ControlProtocol, RequestsRoundTripAndBadOnesAreRefused) {
  // Holds the bytes that could upset the line format: tab separates fields, LF ends a line, '%'
  // starts an escape. The NUL is added by count because a string built from a literal stops at the
  // first one.
  const std::string awkward = std::string("a\tb\nc%d\r\x01\x7f") + "文" + std::string(1, '\0');
  for (const Command command : {Command::kStatus, Command::kJobs, Command::kOutbox, Command::kSend, Command::kDrop,
                                Command::kLogin, Command::kLogout, Command::kShow}) {
    // Only kDrop carries an argument; for kStatus one is refused, as a row below shows.
    control::Request request{command, command == Command::kDrop ? awkward : ""};
    const std::string line = control::EncodeRequest(request);
    // EncodeRequest returns the line without its LF, so an LF found here would be an unescaped one
    // from the argument.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    std::string error;
    const auto decoded = control::DecodeRequest(line, &error);
    ASSERT_TRUE(decoded) << control::CommandName(command) << ": " << error;
    EXPECT_EQ(decoded->command, command);
    EXPECT_EQ(decoded->argument, request.argument);
  }
  const struct {
    const char* line;
    const char* why;
  } bad[] = {
      {"status", "no version"},     {"2\tstatus", "another version"}, {"1\tstat", "unknown"},
      {"1\tstatus\tx", "an argument"}, {"1\tdrop", "no id"},           {"1\tdrop\t", "an empty id"},
      {"1\tdrop\ta%4", "a cut escape"}, {"1\tdrop\ta%zz", "a bad escape"}, {"1\tdrop\ta\tb", "two ids"},
      {"1\tdrop\ta\x01", "a raw control byte"}, {"", "nothing"},
  };
  for (const auto& b : bad) {
    // A fresh string for each row, so text found in it was written by this call and not left from
    // the row before.
    std::string error;
    EXPECT_FALSE(control::DecodeRequest(b.line, &error)) << b.why;
    EXPECT_FALSE(error.empty()) << b.why;
  }
}

TEST(ControlProtocol, TheLongestIdFitsTheRequestBoundAndOneMoreByteIsRefused) {
  const std::string longest(control::kMaxJobIdBytes, '%');  // each byte escaped to three
  const std::string line = control::EncodeRequest({Command::kDrop, longest}) + "\n";
  // With ids of at most 512 bytes this is 7 for "1", tab, "drop", tab, then 3 * 512 for the
  // escaped id and 1 for the LF: 1544 bytes. Raising the id bound means raising the request bound
  // with it.
  EXPECT_EQ(line.size(), control::kMaxRequestBytes);
  std::string error;
  // DecodeRequest takes the line without its LF, so the one added for the size check is cut off
  // again.
  const auto decoded = control::DecodeRequest(line.substr(0, line.size() - 1), &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->argument, longest);
  EXPECT_FALSE(control::DecodeRequest("1\tdrop\t" + longest + "x", &error));
}

TEST(ControlProtocol, RepliesRoundTripWithTheirFields) {
  Reply status;
  status.kind = Reply::Kind::kStatus;
  status.status = {true, "print.example:10035", "张三\tx", -12345, 7};
  Reply jobs;
  jobs.kind = Reply::Kind::kJobs;
  // The second job leaves its text fields after the id empty, so neighbouring tabs must still be
  // read as separate, empty fields.
  jobs.jobs = {{"a1", "report\n\"final\".pdf", 12, "2026-12-21 10:00:00", "waiting"}, {"b2", "", 0, "", ""}};
  jobs.totalJobs = 2;
  Reply result;
  result.kind = Reply::Kind::kResult;
  result.result = {-3, "bad%news"};
  Reply empty;
  // A list without rows must still come back as kJobs, with a total of 0.
  empty.kind = Reply::Kind::kJobs;
  // One set of checks serves all kinds: the fields a kind does not use keep their defaults in the
  // original and must have them in the decoded reply too.
  for (const Reply* r : {&status, &jobs, &result, &empty}) {
    std::string error;
    const auto back = control::DecodeReply(control::EncodeReply(*r), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->kind, r->kind);
    EXPECT_EQ(back->status.loggedIn, r->status.loggedIn);
    EXPECT_EQ(back->status.user, r->status.user);
    EXPECT_EQ(back->status.balance, r->status.balance);
    EXPECT_EQ(back->status.jobsWaitingToUpload, r->status.jobsWaitingToUpload);
    // Stops the test on a mismatch, since the loop below indexes both lists by the original's
    // size.
    ASSERT_EQ(back->jobs.size(), r->jobs.size());
    for (size_t i = 0; i < r->jobs.size(); ++i) {
      EXPECT_EQ(back->jobs[i].document, r->jobs[i].document);
      EXPECT_EQ(back->jobs[i].pages, r->jobs[i].pages);
    }
    EXPECT_EQ(back->totalJobs, r->totalJobs);
    EXPECT_EQ(back->result.code, r->result.code);
    EXPECT_EQ(back->result.message, r->result.message);
  }
}

TEST(ControlProtocol, LongFieldsAreCutAtACharacterAndLongListsAtTheBound) {
  Reply jobs;
  jobs.kind = Reply::Kind::kJobs;
  std::string chinese;
  while (chinese.size() < 3 * control::kMaxFieldBytes) chinese += "文";
  jobs.jobs.assign(control::kMaxListedJobs + 500, control::Job{"id", chinese, 1, "2026-12-21 10:00:00", "kept"});
  // The total is set to the full count before encoding cuts the list. With a bound of 1000 rows it
  // is 1500 and must arrive as 1500, so that a reader can tell how many rows were left out.
  jobs.totalJobs = static_cast<uint32_t>(jobs.jobs.size());
  const std::string text = control::EncodeReply(jobs);
  EXPECT_LE(text.size(), control::kMaxReplyBytes);
  std::string error;
  const auto back = control::DecodeReply(text, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->totalJobs, control::kMaxListedJobs + 500);
  ASSERT_FALSE(back->jobs.empty());
  // No exact count is asked for, because either the row bound or the byte bound may end this list
  // first.
  EXPECT_LE(back->jobs.size(), control::kMaxListedJobs);
  // 170 whole characters: the 171st would pass the bound.
  EXPECT_EQ(back->jobs[0].document, chinese.substr(0, 510));

  // Rows that escape to three times their size: the bytes are the bound.
  jobs.jobs.assign(control::kMaxListedJobs, control::Job{"id", std::string(600, '\t'), 1, "", ""});
  const std::string escaped = control::EncodeReply(jobs);
  EXPECT_LE(escaped.size(), control::kMaxReplyBytes);
  const auto cut = control::DecodeReply(escaped, &error);
  ASSERT_TRUE(cut) << error;
  // Fewer rows than were given, although their number was within the row bound: here the bytes
  // ended the list.
  EXPECT_LT(cut->jobs.size(), control::kMaxListedJobs);
  // Adding one line of the greatest length would pass the reply bound, so an encoder that stops
  // much too early fails here even though the size check above holds.
  EXPECT_GT(escaped.size() + control::kMaxLineBytes, control::kMaxReplyBytes) << "filled up to the bound";

  // Short rows: the count is the bound.
  jobs.jobs.assign(control::kMaxListedJobs + 1, control::Job{"id", "d", 1, "", ""});
  // Each row takes 13 bytes here ("job", "id", "d", "1", two empty fields, five tabs and the LF),
  // so the row bound is reached long before the byte bound and exactly one row is dropped.
  const auto counted = control::DecodeReply(control::EncodeReply(jobs), &error);
  ASSERT_TRUE(counted) << error;
  EXPECT_EQ(counted->jobs.size(), control::kMaxListedJobs);
}

// Each text must be refused with a reason. Among the rules shown: a reply closes with one end line
// and its LF, nothing follows that line, and rows of different kinds do not mix.
TEST(ControlProtocol, BrokenRepliesAreRefused) {
  const std::string job = "job\ta\td\t1\t\t\n";
  std::string tooMany;
  // The <= makes one row more than the bound, 1001 for a bound of 1000, which agrees with the
  // total in the end line of the row that uses it.
  for (uint32_t i = 0; i <= control::kMaxListedJobs; ++i) tooMany += job;
  const struct {
    std::string text;
    const char* why;
  } bad[] = {
      {"", "nothing"},
      {"status\t1\ts\tu\t\t0\n", "no end line"},
      {"status\t1\ts\tu\t\t0\nend\t0", "an end line without LF"},
      {"end\t0\nend\t0\n", "text after the end"},
      {"status\t2\ts\tu\t\t0\nend\t0\n", "a bad flag"},
      {"status\t1\ts\tu\tx\t0\nend\t0\n", "a bad balance"},
      {"job\ta\td\t-1\t\t\nend\t1\n", "negative pages"},
      {"job\ta\td\t01\t\t\nend\t1\n", "a leading zero"},
      {"result\t0\tok\nresult\t0\tok\nend\t0\n", "two results"},
      {job + "result\t0\tok\nend\t0\n", "jobs and a result"},
      {"status\t1\ts\tu\t\t0\n" + job + "end\t0\n", "a status and jobs"},
      {"hello\nend\t0\n", "an unknown line"},
      {"result\t0\t" + std::string(control::kMaxLineBytes, 'x') + "\nend\t0\n", "a line past the bound"},
      {tooMany + "end\t1001\n", "more jobs than a list holds"},
      {std::string(control::kMaxReplyBytes + 1, '\n'), "past the reply bound"},
  };
  for (const auto& b : bad) {
    std::string error;
    EXPECT_FALSE(control::DecodeReply(b.text, &error)) << b.why;
    EXPECT_FALSE(error.empty()) << b.why;
  }
  // The longest line a sender can make is read; one byte more is not.
  const std::string full = control::EscapeField(std::string(control::kMaxFieldBytes, '%'));
  // Four text fields of kMaxFieldBytes, each byte escaped to three, and the largest 32-bit page
  // count with its ten digits. With "job", five tabs and the LF that is 12 * kMaxFieldBytes + 19
  // bytes, which kMaxLineBytes must equal; a new or longer field changes the sum.
  const std::string edge = "job\t" + full + "\t" + full + "\t4294967295\t" + full + "\t" + full + "\n";
  ASSERT_EQ(edge.size(), control::kMaxLineBytes);
  std::string error;
  const auto read = control::DecodeReply(edge + "end\t1\n", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->jobs.at(0).pages, 4294967295u);
  // The state is the last field, so its full length shows that nothing was cut from the end of the
  // line.
  EXPECT_EQ(read->jobs.at(0).state, std::string(control::kMaxFieldBytes, '%'));
  EXPECT_FALSE(control::DecodeReply("job\t" + full + "x" + edge.substr(4) + "end\t1\n", &error));
}

// The limit counts bytes, not characters, and the result is the longest run of whole characters
// within it.
TEST(ControlProtocol, CutNeverSplitsACharacter) {
  EXPECT_EQ(control::CutUtf8("abc", 3), "abc");
  EXPECT_EQ(control::CutUtf8("abc", 2), "ab");
  EXPECT_EQ(control::CutUtf8("a文", 3), "a");  // the character's 3 bytes would end at 4
  // A character that ends exactly at the limit is kept: 1 byte for the letter and 3 for the other
  // make 4.
  EXPECT_EQ(control::CutUtf8("a文", 4), "a文");
  EXPECT_EQ(control::CutUtf8("文", 0), "");
}

}  // namespace
