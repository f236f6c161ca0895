#include "protocol/InstallerSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <fstream>
#include <memory>

namespace {

template <class T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* p) const { Free(p); }
};
void FreeBio(BIO* bio) { BIO_free(bio); }
void FreeSigners(STACK_OF(X509) * certs) { sk_X509_free(certs); }
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, FreeBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE, X509_STORE_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using SignersPtr = std::unique_ptr<STACK_OF(X509), OpenSslFree<STACK_OF(X509), FreeSigners>>;

// Reads at most maxBytes + 1 bytes, so a file that grows meanwhile is
// still caught by the bound.
SignatureCheck ReadBounded(const std::string& path, uint64_t maxBytes, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return SignatureCheck::kUnreadable;
  char block[65536];
  while (in) {
    in.read(block, sizeof(block));
    bytes.append(block, static_cast<size_t>(in.gcount()));
    if (bytes.size() > maxBytes) return SignatureCheck::kTooLarge;
  }
  if (in.bad()) return SignatureCheck::kUnreadable;
  return SignatureCheck::kVerified;
}

// The configured publisher certificate(s) as the only anchors, or the
// system's trusted authorities.
StorePtr MakeStore(const std::string& publisherCertPem) {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  if (publisherCertPem.empty()) {
    if (X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
  } else {
    BioPtr file(BIO_new_file(publisherCertPem.c_str(), "r"));
    if (!file) return nullptr;
    int added = 0;
    while (CertPtr cert{PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)}) {
      if (X509_STORE_add_cert(store.get(), cert.get()) != 1) return nullptr;
      ++added;
    }
    if (added == 0) return nullptr;
    // The publisher's certificate is trusted by itself, whoever issued it.
    if (X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1) return nullptr;
  }
  // The check below decides what the signer must be certified for; the
  // e-mail purpose that CMS assumes would refuse a code-signing certificate.
  if (X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1) return nullptr;
  return store;
}

bool CertifiedForCodeSigning(X509* cert) {
  return (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

SignatureCheck Verify(const std::string& signedPath, const std::string& publisherCertPem, std::string& content,
                      uint64_t maxBytes) {
  CmsPtr cms;
  {
    std::string bytes;
    const SignatureCheck read = ReadBounded(signedPath, maxBytes, bytes);
    if (read != SignatureCheck::kVerified) return read;
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return SignatureCheck::kTooLarge;
    BioPtr in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!in) return SignatureCheck::kUnreadable;
    cms.reset(d2i_CMS_bio(in.get(), nullptr));
  }
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) == 1) {
    return SignatureCheck::kNotSigned;
  }
  StorePtr store = MakeStore(publisherCertPem);
  if (!store) return SignatureCheck::kUnreadable;
  if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, nullptr, CMS_BINARY) != 1) {
    return SignatureCheck::kInvalid;
  }
  if (publisherCertPem.empty()) {
    // Any authority of the system vouches for many certificates; only one
    // issued for signing code may sign what runs as administrator.
    SignersPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) == 0) return SignatureCheck::kInvalid;
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
      if (!CertifiedForCodeSigning(sk_X509_value(signers.get(), i))) return SignatureCheck::kInvalid;
    }
  }
  ASN1_OCTET_STRING** inner = CMS_get0_content(cms.get());
  if (!inner || !*inner) return SignatureCheck::kNotSigned;
  content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*inner)),
                 static_cast<size_t>(ASN1_STRING_length(*inner)));
  return SignatureCheck::kVerified;
}

}  // namespace

SignatureCheck VerifyInstallerSignature(const std::string& signedPath, const std::string& publisherCertPem,
                                        std::string& content, uint64_t maxBytes) {
  content.clear();
  const SignatureCheck result = Verify(signedPath, publisherCertPem, content, maxBytes);
  // The reasons stay in OpenSSL's queue of this thread otherwise.
  ERR_clear_error();
  if (result != SignatureCheck::kVerified) content.clear();
  return result;
}
