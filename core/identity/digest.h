// A message digest fed in pieces, computed by the cryptography module.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace torvane {

struct DigestState;

class Digest {
 public:
  // The algorithm by OpenSSL's name ("sha256", "sha1", "md5"); Valid() is false
  // for a name it does not know, and when the module cannot be loaded.
  explicit Digest(const std::string& algorithm);
  bool Valid() const { return state_ != nullptr; }
  void Update(std::span<const uint8_t> bytes);
  // Empty when not Valid().
  std::vector<uint8_t> Finish();

 private:
  struct Free {
    void operator()(DigestState* state) const;
  };
  std::unique_ptr<DigestState, Free> state_;
};

std::string LowerHex(std::span<const uint8_t> bytes);

}  // namespace torvane
