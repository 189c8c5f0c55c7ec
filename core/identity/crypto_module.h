// The cryptography (OpenSSL) lives in the private module torvane-crypto.so
// (see core/io/private_module.h), loaded the first time a digest or a
// signature is wanted: most runs never hash a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/identity/signature.h"

namespace torvane {

struct DigestState;

// What the module gives; both sides are built from this file at once, and the
// sizes and the number below catch a module left from another build.
struct CryptoModule {
  static constexpr uint32_t kAbi = 1;
  uint32_t size = sizeof(CryptoModule);
  uint32_t abi = kAbi;
  uint32_t signature_size = sizeof(Signature);

  // By OpenSSL's name ("sha256", "md5"); null for a name it does not know.
  DigestState* (*digest_new)(const char* algorithm) = nullptr;
  void (*digest_update)(DigestState* state, const uint8_t* bytes, size_t size) = nullptr;
  // Writes at most kMostDigestBytes; returns how many, 0 on failure.
  size_t (*digest_finish)(DigestState* state, uint8_t* out) = nullptr;
  void (*digest_free)(DigestState* state) = nullptr;
  // Fills the signer, the time stamp and the signed digest of a PKCS #7
  // signature, or `problem`.
  void (*read_pkcs7)(std::span<const uint8_t> der, Signature& signature) = nullptr;
  std::shared_ptr<const TrustStore> (*load_trust_store)(const std::string& pem_path, std::string& error) = nullptr;
};

inline constexpr size_t kMostDigestBytes = 64;

// The module, loaded once; null when it cannot be, with `error` (when given)
// saying why.
const CryptoModule* Crypto(std::string* error = nullptr);

}  // namespace torvane

// The module's one exported symbol.
extern "C" const torvane::CryptoModule* torvane_crypto_module();
