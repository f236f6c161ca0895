// Text written through a wide zip stream lands in the entry as UTF-8.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <string>

#include "intake/ZipFileBuf.h"
#include "tests/intake/PipeTestSupport.h"

namespace {

// A failed open or read gives back short or empty bytes, which the caller's comparison then
// reports.
std::string RoundTrip(const std::string& folder, const std::u16string& text) {
  const std::string path = folder + "/t.zip";
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  {
    wzipfstream out(zip, "Text.xml");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing by hand lets the next check cover what close itself still had to write; the
    // destructor could not report that.
    out.close();
    EXPECT_TRUE(out.good());
  }
  zipClose(zip, nullptr);
  std::string bytes;
  unzFile in = unzOpen64(path.c_str());
  if (in && unzLocateFile(in, "Text.xml", 0) == UNZ_OK && unzOpenCurrentFile(in) == UNZ_OK) {
    char chunk[4096];
    int n;
    while ((n = unzReadCurrentFile(in, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    unzCloseCurrentFile(in);
  }
  if (in) unzClose(in);
  return bytes;
}

}  // namespace

TEST(ZipStream, WideTextArrivesAsUtf8EvenWhenAPairStraddlesTheBuffer) {
  const std::string folder = MakeScratchFolder();
  const std::u16string smile = u"\U0001F600";  // a surrogate pair
  struct Case {
    size_t before;  // units ahead of the pair; 8191 puts it across the 8192-unit buffer
  } cases[] = {{0}, {8191}, {8192}, {20000}};
  for (const Case& c : cases) {
    // With 8191 units ahead, the high surrogate is the last unit of the first buffer and the low
    // one opens the second, so the halves must be joined across the flush. 8192 puts the whole
    // pair at the start of the second buffer.
    const std::u16string text = std::u16string(c.before, u'a') + smile + u"\u6253\u5370";
    EXPECT_EQ(RoundTrip(folder, text), std::string(c.before, 'a') + "\xF0\x9F\x98\x80\xE6\x89\x93\xE5\x8D\xB0")
        << c.before;
  }
  RemoveFolder(folder);
}
