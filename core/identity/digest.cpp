// A message digest fed in pieces, over OpenSSL's EVP interface.
#include "core/identity/digest.h"

#include <openssl/evp.h>

namespace torvane {

void Digest::Free::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Digest::Digest(const std::string& algorithm) {
  const EVP_MD* type = EVP_get_digestbyname(algorithm.c_str());
  if (type == nullptr) return;
  context_.reset(EVP_MD_CTX_new());
  if (context_ && EVP_DigestInit_ex(context_.get(), type, nullptr) != 1) context_.reset();
}

void Digest::Update(std::span<const uint8_t> bytes) {
  if (context_) EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::vector<uint8_t> Digest::Finish() {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!context_ || EVP_DigestFinal_ex(context_.get(), out.data(), &length) != 1) return {};
  out.resize(length);
  return out;
}

std::string LowerHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

}  // namespace torvane
