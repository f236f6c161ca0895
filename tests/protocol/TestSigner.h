#pragma once
// A key and its certificate made by a test (self-signed, or issued by
// another test signer), and CMS signatures with them: attached in DER, as
// the server stores installers, detached, or streamed in BER from a BIO.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <string>

struct FreeKey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeCert {
  void operator()(X509* p) const { X509_free(p); }
};
struct FreeBio {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct FreeCms {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertPtr = std::unique_ptr<X509, FreeCert>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeCms>;

// A key and its certificate: self-signed, or issued by another signer.
class CTestSigner {
 public:
  enum class Use { kCodeSigning, kEmail, kAuthority };

  explicit CTestSigner(const char* name, Use use = Use::kCodeSigning, const CTestSigner* issuer = nullptr)
      : m_key(EVP_EC_gen("P-256")), m_cert(X509_new()) {
    static long serial = 1;
    X509* x = m_cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, m_key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* issuerCert = issuer ? issuer->Cert() : x;
    X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuerCert, x, nullptr, nullptr, 0);
    const bool authority = use == Use::kAuthority;
    AddExtension(ctx, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(ctx, NID_key_usage, authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (!authority) AddExtension(ctx, NID_ext_key_usage, use == Use::kEmail ? "emailProtection" : "codeSigning");
    EXPECT_GT(X509_sign(x, issuer ? issuer->m_key.get() : m_key.get(), EVP_sha256()), 0);
  }

  X509* Cert() const { return m_cert.get(); }

  void WriteCertificate(const std::filesystem::path& pem) const {
    BioPtr out(BIO_new_file(pem.c_str(), "w"));
    ASSERT_TRUE(out);
    ASSERT_EQ(PEM_write_bio_X509(out.get(), m_cert.get()), 1);
  }

  // Writes a SignedData holding what in gives to out in the streamed form
  // (indefinite lengths, the content in parts), never holding it whole.
  bool SignStreamed(BIO* in, BIO* out) const {
    const unsigned flags = CMS_BINARY | CMS_STREAM;
    CmsPtr cms(CMS_sign(m_cert.get(), m_key.get(), nullptr, nullptr, flags));
    return cms && i2d_CMS_bio_stream(out, cms.get(), in, flags) == 1;
  }
  std::string SignStreamed(const std::string& content) const {
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_TRUE(SignStreamed(in.get(), out.get()));
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }

  // The DER of a CMS SignedData holding content (attached unless detached).
  std::string Sign(const std::string& content, bool detached = false) const {
    BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    CmsPtr cms(CMS_sign(m_cert.get(), m_key.get(), nullptr, in.get(), CMS_BINARY | (detached ? CMS_DETACHED : 0)));
    EXPECT_TRUE(cms);
    if (!cms) return {};
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }

 private:
  void AddExtension(X509V3_CTX& ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr);
    X509_add_ext(m_cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }

  KeyPtr m_key;
  CertPtr m_cert;
};

