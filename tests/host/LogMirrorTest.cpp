// The event log copied to a stream: one line per entry, and a stream that
// fails ends the copying without touching the window's log.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "host/LogMirror.h"
#include "resources/LanguagePack.h"
#include "ui/EventLog.h"

namespace {

// A stream that keeps what reaches it, or refuses every write.
struct Sink {
  bool refuse = false;
  int writes = 0;
  std::string text;
};

std::FILE* OpenSink(Sink& sink) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    auto* s = static_cast<Sink*>(cookie);
    ++s->writes;
    if (s->refuse) return -1;
    s->text.append(data, size);
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&sink, "w", io);
}

TEST(LogMirror, CopiesEachEntryAsALineAndStopsAtTheFirstFailedWrite) {
  SelectBuiltinResources();
  struct Case {
    bool refuse;
    int writesAfterThree;  // the stream's write calls once three entries are added
  } cases[] = {{false, 3}, {true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse ? "refusing stream" : "working stream");
    Sink sink;
    sink.refuse = c.refuse;
    std::FILE* stream = OpenSink(sink);
    ASSERT_NE(stream, nullptr);
    CEventLog log{[] { return 2; }};
    host::MirrorEventLog(log, stream);
    for (const char* text : {"开始打印文档 'a'", "second", "third"}) log.AddEntry(QString::fromUtf8(text));
    EXPECT_EQ(sink.writes, c.writesAfterThree);
    EXPECT_EQ(log.Entries().size(), 2u);  // the window's log keeps its own rule
    if (!c.refuse) {
      const std::regex line("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  ");
      EXPECT_TRUE(std::regex_search(sink.text, line)) << sink.text;
      EXPECT_NE(sink.text.find("  开始打印文档 'a'\n"), std::string::npos) << sink.text;
      EXPECT_NE(sink.text.find("  third\n"), std::string::npos) << sink.text;
    }
    std::fclose(stream);
  }
}

}  // namespace
