// The installer's signature is checked as a stream: a 250 MB installer,
// signed here in the streamed form from a sparse file, verifies without the
// process holding it, and its bytes come out whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

#include "protocol/InstallerSignature.h"
#include "tests/protocol/TestSigner.h"
#include "tests/support/PeakResident.h"

namespace {

namespace fs = std::filesystem;

// Counts what is written to it and keeps nothing.
class CCountingBuf final : public std::streambuf {
 public:
  uint64_t Count() const { return m_count; }

 protected:
  // Bulk writes land here. Reporting all n bytes as taken keeps the stream good, so the check
  // never sees a failed write.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    m_count += static_cast<uint64_t>(n);
    return n;
  }
  // With no put area set, single characters come here. not_eof makes the result differ from eof
  // even when c is eof, since eof would tell the stream that the write failed.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++m_count;
    return traits_type::not_eof(c);
  }

 private:
  uint64_t m_count = 0;
};

TEST(InstallerSignatureTest, ALargeInstallerVerifiesWithoutBeingHeldInMemory) {
  char pattern[] = "/tmp/vexa-signature-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // A destructor does the removal, so the folder also goes when an ASSERT returns early. The
  // error_code overload keeps a failed removal from throwing out of it.
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } cleanup{root};

  constexpr uint64_t kInstaller = 250'000'000;
  const fs::path sparse = root / "installer.bin";
  { std::ofstream(sparse, std::ios::binary).put('\x7F'); }
  // Growing the one-byte file fills the rest with zeros without writing them out.
  fs::resize_file(sparse, kInstaller);
  const CTestSigner publisher("Vexa test publisher");
  const fs::path pem = root / "publisher.pem";
  publisher.WriteCertificate(pem);
  const fs::path signedFile = root / "installer.signed";
  {
    BioPtr in(BIO_new_file(sparse.c_str(), "rb"));
    BioPtr out(BIO_new_file(signedFile.c_str(), "wb"));
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(publisher.SignStreamed(in.get(), out.get()));
  }
  fs::remove(sparse);
  ASSERT_GT(fs::file_size(signedFile), kInstaller);

  CCountingBuf counted;
  std::ostream content(&counted);
  // Reset only now, so that the memory used for signing does not hide growth during the check.
  ASSERT_TRUE(ResetPeakResident());
  const uint64_t before = PeakResidentKiB();
  EXPECT_EQ(VerifyInstallerSignature(signedFile.string(), pem.string(), content), SignatureCheck::kVerified);
  const uint64_t growth = PeakResidentKiB() - before;
  std::printf("peak resident growth while verifying %llu bytes: %llu KiB\n",
              static_cast<unsigned long long>(kInstaller), static_cast<unsigned long long>(growth));
  // The limit is 65,536 KiB, while the installer alone is about 244,140 KiB, so holding it whole
  // would fail here.
  EXPECT_LT(growth, 64u * 1024);
  EXPECT_EQ(counted.Count(), kInstaller);
}

}  // namespace
