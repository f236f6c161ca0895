// Pages handed over as descriptors: what the receiving end collects beside
// the bytes (on a plain socket and through the completion port), and what
// it accepts as a sealed page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/PassedDescriptors.h"
#include "platform/SealedFile.h"
#include "platform/UnixSocket.h"

namespace {

// If socketpair fails, both ends stay default-made, and a test can notice this through IsOpen.
struct SocketPair {
  platform::UnixSocket a, b;
  SocketPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      a = platform::UnixSocket(sv[0]);
      b = platform::UnixSocket(sv[1]);
    }
  }
};

// Passing false for seal leaves the file open to change, for the cases that the check has to
// refuse. Writing leaves the file position behind the last byte.
platform::SealedFile SealedWith(const std::string& bytes, bool seal = true) {
  platform::SealedFile file = platform::SealedFile::Create("test-page");
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(write(file.Fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seal) { EXPECT_TRUE(file.Seal()); }
  return file;
}

// Reads from offset 0 by an explicit position. The writer left the file position at the end, and a
// passed descriptor shares that position, so a plain read would find nothing.
std::string ReadAll(int fd, uint64_t size) {
  std::string bytes(size, '\0');
  EXPECT_EQ(platform::ReadAt(fd, bytes.data(), bytes.size(), 0), static_cast<long>(size));
  return bytes;
}

// Sends n descriptors of fd at once with one byte.
bool SendDescriptors(int socket, int fd, int n) {
  std::vector<int> fds(static_cast<size_t>(n), fd);
  // CMSG_SPACE counts the padding after the data and sizes the buffer; CMSG_LEN below leaves that
  // padding out and goes into the header.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  // On a stream socket, descriptors have to travel with at least one byte of ordinary data.
  char byte = 'x';
  iovec io{&byte, 1};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  // MSG_NOSIGNAL turns a closed peer into an error return, where the default would be a SIGPIPE
  // that ends the test program.
  return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

}  // namespace

TEST(SealedFile, OnceSealedNoOneCanWriteGrowOrShrinkIt) {
  platform::SealedFile file = SealedWith("page bytes");
  EXPECT_LT(write(file.Fd(), "more", 4), 0);
  EXPECT_EQ(errno, EPERM);
  // The file holds 10 bytes, so a length of 2 tries to shrink it and 100 tries to grow it.
  EXPECT_NE(ftruncate(file.Fd(), 2), 0);
  EXPECT_NE(ftruncate(file.Fd(), 100), 0);
  EXPECT_EQ(fcntl(file.Fd(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -1) << "the seals themselves are sealed";
  uint64_t size = 0;
  std::string why;
  // The check also hands back the size, which the read below uses.
  ASSERT_TRUE(platform::CheckSealedFile(file.Fd(), 1000, size, why)) << why;
  EXPECT_EQ(ReadAll(file.Fd(), size), "page bytes");
}

TEST(SealedFile, TheCheckRefusesWhatItsSenderCouldStillChangeAndWhatIsTooLarge) {
  char folder[] = "/tmp/vexa-sealed-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/page.png";
  platform::UniqueFd disk(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(disk.IsValid());
  ASSERT_EQ(write(disk.Get(), "abc", 3), 3);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  platform::UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
  platform::SealedFile unsealed = SealedWith("0123456789", false);
  platform::SealedFile partly = SealedWith("0123456789", false);
  // With only these two seals the length is fixed, but the bytes could still change after the
  // check, so it must be refused.
  ASSERT_EQ(fcntl(partly.Fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  platform::SealedFile sealed = SealedWith("0123456789");
  // Opening through /proc/self/fd gives a new descriptor for the same memory file with an access
  // mode of its own. The seals are all there, but the receiver could not read the page.
  const std::string writeOnlyPath = "/proc/self/fd/" + std::to_string(sealed.Fd());
  platform::UniqueFd writeOnly(open(writeOnlyPath.c_str(), O_WRONLY | O_CLOEXEC));
  struct Case {
    const char* what;
    int fd;
    uint64_t bound;
    bool accepted;
  } cases[] = {
      {"sealed, at the bound", sealed.Fd(), 10, true},
      {"sealed, one byte past the bound", sealed.Fd(), 9, false},
      {"a memory file without seals", unsealed.Fd(), 100, false},
      {"a memory file that can still be written", partly.Fd(), 100, false},
      {"a file on disk", disk.Get(), 100, false},
      {"a pipe", readEnd.Get(), 100, false},
      {"sealed, but open for writing only", writeOnly.Get(), 100, false},
  };
  // The bound is inclusive: 10 bytes pass with a bound of 10 and fail with 9. The other refused
  // cases get a bound of 100, well above their contents, so size is not what decides them.
  for (const Case& c : cases) {
    uint64_t size = 0;
    std::string why;
    EXPECT_EQ(platform::CheckSealedFile(c.fd, c.bound, size, why), c.accepted) << c.what << ": " << why;
    if (!c.accepted) { EXPECT_FALSE(why.empty()) << c.what; }
  }
  unlink(path.c_str());
  rmdir(folder);
}

TEST(PassedDescriptors, ADescriptorArrivesWithTheBytesItWasSentWith) {
  SocketPair pair;
  ASSERT_TRUE(pair.a.IsOpen());
  platform::SealedFile page = SealedWith("the page");
  const char first[] = "first message";
  const char second[] = "second";
  // The descriptor goes out with the first message only; the second is a plain write on the same
  // stream.
  ASSERT_TRUE(pair.a.WriteAllWithDescriptor(first, sizeof first, page.Fd()));
  ASSERT_TRUE(pair.a.WriteAll(second, sizeof second));
  char buffer[sizeof first];
  // Reads exactly the length of the first message, so the second stays in the socket and cannot
  // affect what TakePassed returns here.
  ASSERT_TRUE(pair.b.ReadExact(buffer, sizeof first));
  platform::PassedDescriptors passed = pair.b.TakePassed();
  ASSERT_EQ(passed.descriptors.size(), 1u);
  EXPECT_FALSE(passed.foreign);
  EXPECT_EQ(ReadAll(passed.descriptors[0].Get(), 8), "the page");
  EXPECT_NE(fcntl(passed.descriptors[0].Get(), F_GETFD) & FD_CLOEXEC, 0) << "received close-on-exec";
  char rest[sizeof second];
  ASSERT_TRUE(pair.b.ReadExact(rest, sizeof rest));
  // The first TakePassed emptied the set, so anything found now would have had to come with the
  // second message.
  EXPECT_TRUE(pair.b.TakePassed().IsEmpty()) << "nothing came with the second message";
}

TEST(PassedDescriptors, MoreThanAReadHasRoomForMarksTheSetForeign) {
  SocketPair pair;
  platform::SealedFile page = SealedWith("p");
  // The limit is tried from both sides: exactly as many descriptors as there is room for, then one
  // more. The foreign mark here says that too many came, not that they belong to someone else.
  struct Case {
    int count;
    bool foreign;
  } cases[] = {{static_cast<int>(platform::kPassedDescriptorRoom), false},
               {static_cast<int>(platform::kPassedDescriptorRoom) + 1, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SendDescriptors(pair.a.Fd(), page.Fd(), c.count));
    char byte;
    ASSERT_TRUE(pair.b.ReadExact(&byte, 1));
    // Taking the set also clears it, so the second case starts without descriptors or a mark from
    // the first.
    platform::PassedDescriptors passed = pair.b.TakePassed();
    EXPECT_EQ(passed.foreign, c.foreign) << c.count;
    // The test does not fix how many are kept when one message carries too many, only that the
    // number stays within the room.
    EXPECT_LE(passed.descriptors.size(), platform::kPassedDescriptorRoom);
  }
  // A byte at a time, each with descriptors: the set still holds its room
  // and no more, and says that more came.
  for (size_t i = 0; i <= platform::kPassedDescriptorRoom; ++i) ASSERT_TRUE(SendDescriptors(pair.a.Fd(), page.Fd(), 1));
  // The loop above sends one message more than there is room for, since it runs up to and
  // including the limit; the array has a byte for each.
  char bytes[platform::kPassedDescriptorRoom + 1];
  // The kernel does not join messages that carry descriptors into one receive, so this single call
  // has to gather the set over several.
  ASSERT_TRUE(pair.b.ReadExact(bytes, sizeof bytes));
  platform::PassedDescriptors piled = pair.b.TakePassed();
  EXPECT_EQ(piled.descriptors.size(), platform::kPassedDescriptorRoom);
  EXPECT_TRUE(piled.foreign);
}

TEST(PassedDescriptors, TheCompletionPortCollectsThemForTheDescriptorTheyCameOn) {
  SocketPair pair;
  platform::CompletionPort port;
  ASSERT_TRUE(port.Create());
  const int fd = pair.b.Fd();
  ASSERT_TRUE(port.Associate(fd, 5));
  platform::SealedFile page = SealedWith("through the port");
  platform::Overlapped record;
  char buffer[4];
  // The read is started before anything is sent, so it is the port that receives the message and
  // has to keep the descriptor that comes with it.
  ASSERT_EQ(port.StartRead(fd, buffer, sizeof buffer, &record), 0);
  ASSERT_TRUE(pair.a.WriteAllWithDescriptor("abcd", 4, page.Fd()));
  platform::Completion c;
  ASSERT_TRUE(port.Dequeue(c, 2000));
  EXPECT_EQ(c.bytes, 4u);
  // The set is asked for by socket, not by record or key, and only after the completion has shown
  // that the bytes are in.
  platform::PassedDescriptors passed = port.TakePassed(fd);
  ASSERT_EQ(passed.descriptors.size(), 1u);
  EXPECT_EQ(ReadAll(passed.descriptors[0].Get(), 16), "through the port");
  EXPECT_TRUE(port.TakePassed(fd).IsEmpty()) << "handed over once";
  // The association is dropped while the descriptor is still open, and the port is closed after
  // that.
  port.Cancel(fd);
  port.Close();
}
