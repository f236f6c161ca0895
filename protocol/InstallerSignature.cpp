#include "protocol/InstallerSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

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

// Everything of the signed file but the installer: the certificates, the
// signer infos, the algorithm lists. Real ones take a few KiB.
constexpr uint64_t kMaxStructureBytes = uint64_t{4} << 20;
// Nesting of the BER elements walked (constructed strings inside strings).
constexpr int kMaxDepth = 16;

// The identifier octets the walk looks for (universal or context class,
// constructed bit included).
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kConstructedOctetString = 0x24;
constexpr uint8_t kObjectId = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kExplicit0 = 0xA0;
// 1.2.840.113549.1.7.2, id-signedData, as it stands in the file.
constexpr char kSignedDataOid[] = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02";

// One element's header as it stands in the file.
struct Tlv {
  uint64_t start = 0;  // where the identifier is
  uint64_t body = 0;   // where the contents begin
  uint64_t length = 0; // the contents' bytes, when definite
  uint8_t first = 0;   // the first identifier octet
  bool indefinite = false;
  bool IsEnd() const { return first == 0 && length == 0 && !indefinite; }
  bool IsConstructed() const { return (first & 0x20) != 0; }
};

// The signed file, read where the walk asks, never past the size it had
// when it was opened (a file that grows meanwhile gains nothing).
class CBerFile {
 public:
  bool Open(const std::string& path) {
    m_in.open(path, std::ios::binary);
    if (!m_in.is_open()) return false;
    m_in.seekg(0, std::ios::end);
    const std::streamoff size = m_in.tellg();
    if (!m_in || size < 0) return false;
    m_size = static_cast<uint64_t>(size);
    m_in.seekg(0, std::ios::beg);
    m_pos = 0;
    return static_cast<bool>(m_in);
  }
  uint64_t Size() const { return m_size; }
  bool Failed() const { return m_failed; }

  bool Read(uint64_t pos, void* out, size_t n) {
    if (pos > m_size || n > m_size - pos) return false;
    if (pos != m_pos) {
      m_in.clear();
      m_in.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    }
    m_in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(m_in.gcount()) != n) {
      m_failed = m_in.bad();
      m_pos = UINT64_MAX;
      return false;
    }
    m_pos = pos + n;
    return true;
  }

  // The header at pos of an element that must end by limit.
  bool Header(uint64_t pos, uint64_t limit, Tlv& tlv) {
    tlv = Tlv();
    tlv.start = pos;
    uint8_t byte = 0;
    if (pos >= limit || !Read(pos++, &byte, 1)) return false;
    tlv.first = byte;
    if ((byte & 0x1F) == 0x1F) {
      // A high tag number: its octets are skipped, only its form matters.
      for (int i = 0;; ++i) {
        if (i == 4 || pos >= limit || !Read(pos++, &byte, 1)) return false;
        if (!(byte & 0x80)) break;
      }
    }
    if (pos >= limit || !Read(pos++, &byte, 1)) return false;
    if (byte == 0x80) {
      if (!tlv.IsConstructed()) return false;
      tlv.indefinite = true;
    } else if (byte & 0x80) {
      const int count = byte & 0x7F;
      if (count > 8) return false;
      for (int i = 0; i < count; ++i) {
        if (pos >= limit || !Read(pos++, &byte, 1)) return false;
        if (tlv.length >> 56) return false;
        tlv.length = tlv.length << 8 | byte;
      }
    } else {
      tlv.length = byte;
    }
    tlv.body = pos;
    if (!tlv.indefinite && (tlv.body > limit || tlv.length > limit - tlv.body)) return false;
    return true;
  }

  // Where the element at pos ends (past its end-of-contents when its
  // length is indefinite); 0 when it is malformed.
  uint64_t End(uint64_t pos, uint64_t limit, int depth = 0) {
    Tlv tlv;
    if (depth > kMaxDepth || !Header(pos, limit, tlv)) return 0;
    if (!tlv.indefinite) return tlv.body + tlv.length;
    uint64_t at = tlv.body;
    for (;;) {
      Tlv part;
      if (!Header(at, limit, part)) return 0;
      if (part.IsEnd()) return at + 2;
      at = End(at, limit, depth + 1);
      if (at == 0) return 0;
    }
  }

  // The bytes [from, to) appended to out, within what the structure may take.
  bool Append(uint64_t from, uint64_t to, std::string& out) {
    if (to < from || to - from > kMaxStructureBytes - std::min<uint64_t>(out.size(), kMaxStructureBytes)) {
      return false;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(to - from));
    return Read(from, out.data() + at, static_cast<size_t>(to - from));
  }

 private:
  std::ifstream m_in;
  uint64_t m_size = 0;
  uint64_t m_pos = 0;
  bool m_failed = false;
};

// The installer's bytes: the contents of the encapsulated OCTET STRING,
// one primitive string, or the parts of a constructed one in order.
class CContentWalk {
 public:
  CContentWalk(CBerFile& file, const Tlv& octets, uint64_t limit) : m_file(file), m_limit(limit) {
    if (octets.IsConstructed()) {
      m_frames.push_back({octets.indefinite, octets.body + octets.length});
      m_cursor = octets.body;
    } else {
      m_runPos = octets.body;
      m_runLeft = octets.length;
      m_cursor = octets.body + octets.length;
    }
  }

  // Up to n bytes of the installer; 0 at its end, -1 when the file is
  // not what its headers said.
  long Read(uint8_t* out, size_t n) {
    if (m_broken) return -1;
    while (m_runLeft == 0) {
      if (m_frames.empty()) return 0;
      if (!NextRun()) {
        m_broken = true;
        return -1;
      }
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, m_runLeft));
    if (!m_file.Read(m_runPos, out, take)) {
      m_broken = true;
      return -1;
    }
    m_runPos += take;
    m_runLeft -= take;
    return static_cast<long>(take);
  }

  // Walks to the end without reading the installer: where the string ends.
  uint64_t Skip() {
    while (!m_frames.empty()) {
      if (!NextRun()) return 0;
    }
    m_runLeft = 0;
    return m_cursor;
  }

  bool Broken() const { return m_broken; }
  bool AtEnd() const { return !m_broken && m_frames.empty() && m_runLeft == 0; }
  uint64_t EndPosition() const { return m_cursor; }

 private:
  struct Frame {
    bool indefinite;
    uint64_t end;
  };

  // Moves to the next primitive part (or closes frames); false on damage.
  bool NextRun() {
    const Frame top = m_frames.back();
    if (!top.indefinite && m_cursor == top.end) {
      m_frames.pop_back();
      return true;
    }
    Tlv part;
    if (!m_file.Header(m_cursor, top.indefinite ? m_limit : top.end, part)) return false;
    if (top.indefinite && part.IsEnd()) {
      m_frames.pop_back();
      m_cursor += 2;
      return true;
    }
    if (part.first == kOctetString && !part.indefinite) {
      m_runPos = part.body;
      m_runLeft = part.length;
      m_cursor = part.body + part.length;
      return true;
    }
    if (part.first != kConstructedOctetString || m_frames.size() >= static_cast<size_t>(kMaxDepth)) return false;
    m_frames.push_back({part.indefinite, part.body + part.length});
    m_cursor = part.body;
    return true;
  }

  CBerFile& m_file;
  uint64_t m_limit;
  std::vector<Frame> m_frames;
  uint64_t m_cursor = 0;
  uint64_t m_runPos = 0;
  uint64_t m_runLeft = 0;
  bool m_broken = false;
};

void PutDerLength(std::string& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  char bytes[8];
  int count = 0;
  for (size_t v = n; v; v >>= 8) bytes[count++] = static_cast<char>(v & 0xFF);
  out.push_back(static_cast<char>(0x80 | count));
  while (count) out.push_back(bytes[--count]);
}

std::string DerWrap(uint8_t first, const std::string& contents) {
  std::string out(1, static_cast<char>(first));
  PutDerLength(out, contents.size());
  return out + contents;
}

// The signed file's structure with the installer taken out: a detached
// SignedData in DER that OpenSSL reads in a few KiB, and the header of the
// OCTET STRING that holds the installer.
struct SignedLayout {
  std::string detached;
  Tlv octets;
};

class CLayoutReader {
 public:
  explicit CLayoutReader(CBerFile& file) : m_file(file) {}

  bool Read(SignedLayout& layout) {
    Tlv info, explicit0, signedData, encap, inner0;
    uint64_t pos = 0;
    if (!Open(pos, m_file.Size(), kSequence, info)) return false;
    const uint64_t infoLimit = LimitOf(info);
    std::string oid;
    if (!Whole(pos, infoLimit, kObjectId, oid) || oid != std::string(kSignedDataOid, sizeof(kSignedDataOid) - 1)) {
      return false;
    }
    if (!Open(pos, infoLimit, kExplicit0, explicit0)) return false;
    const uint64_t explicitLimit = LimitOf(explicit0);
    if (!Open(pos, explicitLimit, kSequence, signedData)) return false;
    const uint64_t signedLimit = LimitOf(signedData);
    std::string version, digests, contentType, rest;
    if (!Whole(pos, signedLimit, kInteger, version) || !Whole(pos, signedLimit, kSet, digests)) return false;
    if (!Open(pos, signedLimit, kSequence, encap)) return false;
    const uint64_t encapLimit = LimitOf(encap);
    if (!Whole(pos, encapLimit, kObjectId, contentType)) return false;
    // A detached signature holds no installer to run.
    if (AtClose(pos, encap)) return false;
    if (!Open(pos, encapLimit, kExplicit0, inner0)) return false;
    const uint64_t innerLimit = LimitOf(inner0);
    Tlv octets;
    if (!m_file.Header(pos, innerLimit, octets)) return false;
    if (octets.first != kOctetString && octets.first != kConstructedOctetString) return false;
    CContentWalk walk(m_file, octets, innerLimit);
    pos = walk.Skip();
    if (pos == 0) return false;
    if (!Close(pos, inner0) || !Close(pos, encap)) return false;
    while (!AtClose(pos, signedData)) {
      const uint64_t end = m_file.End(pos, signedLimit);
      if (end == 0 || !m_file.Append(pos, end, rest)) return false;
      pos = end;
    }
    if (!Close(pos, signedData) || !Close(pos, explicit0) || !Close(pos, info)) return false;

    const std::string body = version + digests + DerWrap(kSequence, contentType) + rest;
    layout.detached = DerWrap(kSequence, oid + DerWrap(kExplicit0, DerWrap(kSequence, body)));
    layout.octets = octets;
    return true;
  }

 private:
  uint64_t LimitOf(const Tlv& tlv) const { return tlv.indefinite ? m_file.Size() : tlv.body + tlv.length; }

  // Enters the constructed element at pos.
  bool Open(uint64_t& pos, uint64_t limit, uint8_t first, Tlv& tlv) {
    if (!m_file.Header(pos, limit, tlv) || tlv.first != first) return false;
    pos = tlv.body;
    return true;
  }

  // The whole element at pos, which must be a small one, into bytes.
  bool Whole(uint64_t& pos, uint64_t limit, uint8_t first, std::string& bytes) {
    Tlv tlv;
    if (!m_file.Header(pos, limit, tlv) || tlv.first != first) return false;
    const uint64_t end = m_file.End(pos, limit);
    if (end == 0 || !m_file.Append(pos, end, bytes)) return false;
    pos = end;
    return true;
  }

  // True when pos is where the element's contents end.
  bool AtClose(uint64_t pos, const Tlv& tlv) {
    if (!tlv.indefinite) return pos >= tlv.body + tlv.length;
    Tlv next;
    return m_file.Header(pos, m_file.Size(), next) && next.IsEnd();
  }

  // Leaves the element: pos must be at its end (past its end-of-contents).
  bool Close(uint64_t& pos, const Tlv& tlv) {
    if (!tlv.indefinite) return pos == tlv.body + tlv.length;
    Tlv next;
    if (!m_file.Header(pos, m_file.Size(), next) || !next.IsEnd()) return false;
    pos += 2;
    return true;
  }

  CBerFile& m_file;
};

// BIOs over the walk (the installer's bytes, for the digest) and over the
// caller's stream (where they go once digested). Their type is a fixed
// number of the range left to applications: only OpenSSL's own types are
// compared with it.
constexpr int kContentBioType = (BIO_TYPE_START + 0x56) | BIO_TYPE_SOURCE_SINK;

int ContentRead(BIO* bio, char* out, int n) {
  auto* walk = static_cast<CContentWalk*>(BIO_get_data(bio));
  if (n <= 0) return 0;
  const long got = walk->Read(reinterpret_cast<uint8_t*>(out), static_cast<size_t>(n));
  return static_cast<int>(got);
}

int StreamWrite(BIO* bio, const char* data, int n) {
  auto* out = static_cast<std::ostream*>(BIO_get_data(bio));
  if (n <= 0) return 0;
  out->write(data, n);
  return out->good() ? n : -1;
}

long BioCtrl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH: {
      if (BIO_method_type(bio) == kContentBioType) return 1;
      auto* out = static_cast<std::ostream*>(BIO_get_data(bio));
      out->flush();
      return out->good() ? 1 : 0;
    }
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

void FreeMethod(BIO_METHOD* method) { BIO_meth_free(method); }
using MethodPtr = std::unique_ptr<BIO_METHOD, OpenSslFree<BIO_METHOD, FreeMethod>>;

MethodPtr MakeMethod(int type, const char* name, bool source) {
  MethodPtr method(BIO_meth_new(type, name));
  if (!method) return nullptr;
  const bool ok = (source ? BIO_meth_set_read(method.get(), ContentRead)
                          : BIO_meth_set_write(method.get(), StreamWrite)) == 1 &&
                  BIO_meth_set_ctrl(method.get(), BioCtrl) == 1 && BIO_meth_set_create(method.get(), BioCreate) == 1;
  return ok ? std::move(method) : nullptr;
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

SignatureCheck Verify(const std::string& signedPath, const std::string& publisherCertPem, std::ostream& content,
                      uint64_t maxBytes) {
  CBerFile file;
  if (!file.Open(signedPath)) return SignatureCheck::kUnreadable;
  if (file.Size() > maxBytes) return SignatureCheck::kTooLarge;
  SignedLayout layout;
  if (!CLayoutReader(file).Read(layout)) {
    return file.Failed() ? SignatureCheck::kUnreadable : SignatureCheck::kNotSigned;
  }
  CmsPtr cms;
  {
    BioPtr in(BIO_new_mem_buf(layout.detached.data(), static_cast<int>(layout.detached.size())));
    if (!in) return SignatureCheck::kUnreadable;
    cms.reset(d2i_CMS_bio(in.get(), nullptr));
  }
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
    return SignatureCheck::kNotSigned;
  }
  StorePtr store = MakeStore(publisherCertPem);
  if (!store) return SignatureCheck::kUnreadable;

  const MethodPtr sourceMethod = MakeMethod(kContentBioType, "installer content", true);
  const MethodPtr sinkMethod = MakeMethod(BIO_TYPE_SOURCE_SINK, "verified installer", false);
  if (!sourceMethod || !sinkMethod) return SignatureCheck::kUnreadable;
  CContentWalk walk(file, layout.octets, file.Size());
  BioPtr source(BIO_new(sourceMethod.get()));
  BioPtr sink(BIO_new(sinkMethod.get()));
  if (!source || !sink) return SignatureCheck::kUnreadable;
  BIO_set_data(source.get(), &walk);
  BIO_set_data(sink.get(), &content);
  const int verified = CMS_verify(cms.get(), nullptr, store.get(), source.get(), sink.get(), CMS_BINARY);
  if (walk.Broken()) return file.Failed() ? SignatureCheck::kUnreadable : SignatureCheck::kNotSigned;
  if (!content.good()) return SignatureCheck::kUnwritable;
  if (verified != 1 || !walk.AtEnd()) return SignatureCheck::kInvalid;
  if (publisherCertPem.empty()) {
    // Any authority of the system vouches for many certificates; only one
    // issued for signing code may sign what runs as administrator.
    SignersPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) == 0) return SignatureCheck::kInvalid;
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
      if (!CertifiedForCodeSigning(sk_X509_value(signers.get(), i))) return SignatureCheck::kInvalid;
    }
  }
  content.flush();
  return content.good() ? SignatureCheck::kVerified : SignatureCheck::kUnwritable;
}

}  // namespace

SignatureCheck VerifyInstallerSignature(const std::string& signedPath, const std::string& publisherCertPem,
                                        std::ostream& content, uint64_t maxBytes) {
  const SignatureCheck result = Verify(signedPath, publisherCertPem, content, maxBytes);
  // The reasons stay in OpenSSL's queue of this thread otherwise.
  ERR_clear_error();
  return result;
}
