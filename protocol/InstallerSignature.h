#pragma once
// The code-signature check of a downloaded installer. The server stores the
// installer as a CMS (PKCS#7) SignedData with the installer itself inside,
// in DER (what `openssl cms -sign -nodetach -binary -outform DER` writes)
// or in the streamed BER form with indefinite lengths. The signature must
// verify, and the signer's certificate must lead to the publisher
// certificate configured for the site (which is then the only anchor, and
// may be an intermediate or the signer's own certificate) or, when none is
// configured, to an authority of the system's trust store; in that case the
// signer must also be certified for code signing.
//
//   std::ofstream installer(privatePath, std::ios::binary);
//   if (VerifyInstallerSignature(path, GetClientLimits().publisherCert, installer) ==
//       SignatureCheck::kVerified) run privatePath;   // else delete it
//
// The file is read as a stream: only the parts around the installer
// (certificates, signer infos; at most 4 MiB) are held in memory, and the
// installer's bytes pass once, through the digest, into content. So the
// bytes written are exactly the bytes verified, but they are written before
// the verdict: on any result but kVerified, what content received is not
// the publisher's and must be discarded.
//
// Callable from any thread; uses no state of its own.
#include <cstdint>
#include <ostream>
#include <string>

enum class SignatureCheck {
  kVerified,
  kUnreadable,   // the file (or the configured certificate) cannot be read
  kTooLarge,     // more than the size bound
  kNotSigned,    // not an attached CMS SignedData
  kInvalid,      // the signature, the content or the signer's chain fails
  kUnwritable,   // content would not take the verified bytes
};

// The largest signed installer file read, the default of the update's
// download cap.
inline constexpr uint64_t kMaxInstallerBytes = 256ULL * 1024 * 1024;

SignatureCheck VerifyInstallerSignature(const std::string& signedPath, const std::string& publisherCertPem,
                                        std::ostream& content, uint64_t maxBytes = kMaxInstallerBytes);
