// An image's Authenticode signature: who signed it, when, and whether the
// digest it signed is still the digest of the file's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pe/pe_headers.h"

namespace torvane {

struct Signature {
  // The security directory names a certificate table: the image claims to be signed.
  bool present = false;
  // Why a present table could not be read as a signature ("table past the end
  // of the file", "not PKCS #7", ...); empty when it was read.
  std::string problem;
  // The signer's certificate: its subject's and issuer's common names, and the
  // whole names as RFC 2253 writes them.
  std::string subject_name;
  std::string issuer_name;
  std::string subject_dn;
  std::string issuer_dn;
  // From the timestamp countersignature (either form); none without one.
  std::optional<int64_t> signing_time;  // seconds since 1970-01-01 00:00:00 UTC
  // The digest the signature covers (SpcIndirectDataContent) and its algorithm
  // ("sha1", "sha256"...).
  std::string digest_algorithm;
  std::vector<uint8_t> signed_digest;
  // The signature's DER, kept only when asked (a trust check needs it).
  std::vector<uint8_t> der;
};

// Reads the certificate table of an open regular file, of at most 1 MiB, with
// one read at its offset; nothing else of the file is read. `keep_der` keeps the
// signature's bytes for CheckTrust.
Signature ReadSignature(int fd, uint64_t file_size, const PeHeaders& headers, bool keep_der = false);

// A CA bundle (PEM) that signers are checked against: loaded once, shared by
// every reader thread.
class TrustStore {
 public:
  // Nothing, and `error` set, when the file cannot be read or holds no certificate.
  static std::shared_ptr<const TrustStore> Load(const std::string& pem_path, std::string& error);
  virtual ~TrustStore() = default;
  // Whether the signer's chain leads to a certificate of the bundle, at the
  // signing time where there is one; `why` says what failed.
  virtual bool Trusts(const Signature& signature, std::string& why) const = 0;
};

}  // namespace torvane
