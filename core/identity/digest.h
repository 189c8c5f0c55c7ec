// A message digest fed in pieces, over OpenSSL's EVP interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace torvane {

class Digest {
 public:
  // The algorithm by OpenSSL's name ("sha256", "sha1", "md5"); Valid() is false
  // for a name it does not know.
  explicit Digest(const std::string& algorithm);
  bool Valid() const { return context_ != nullptr; }
  void Update(std::span<const uint8_t> bytes);
  std::vector<uint8_t> Finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string LowerHex(std::span<const uint8_t> bytes);

}  // namespace torvane
