#pragma once
// The code-signature check of a downloaded installer. The server stores the
// installer as a CMS (PKCS#7) SignedData in DER with the installer itself
// inside (what `openssl cms -sign -nodetach -binary -outform DER` writes).
// The signature must verify, and the signer's certificate must lead to the
// publisher certificate configured for the site (which is then the only
// anchor, and may be an intermediate or the signer's own certificate) or,
// when none is configured, to an authority of the system's trust store;
// in that case the signer must also be certified for code signing.
//
//   std::string content;
//   if (VerifyInstallerSignature(path, GetSettings().Network.PublisherCert, content) ==
//       SignatureCheck::kVerified) write and run content;
//
// Nothing but the verified content leaves this check. Callable from any
// thread; uses no state of its own.
#include <cstdint>
#include <string>

enum class SignatureCheck {
  kVerified,
  kUnreadable,  // the file (or the configured certificate) cannot be read
  kTooLarge,    // more than the size bound
  kNotSigned,   // not an attached CMS SignedData
  kInvalid,     // the signature, the content or the signer's chain fails
};

// The largest installer file read: the whole signed file is held in memory.
inline constexpr uint64_t kMaxInstallerBytes = 256ULL * 1024 * 1024;

SignatureCheck VerifyInstallerSignature(const std::string& signedPath, const std::string& publisherCertPem,
                                        std::string& content, uint64_t maxBytes = kMaxInstallerBytes);
