// Reading the tests' image files, and the one header offset edits start from.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace torvane::test {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// e_lfanew, read by hand so that an edit does not depend on the parse it tests.
inline uint32_t PeOffsetOf(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16) |
         static_cast<uint32_t>(b[0x3F]) << 24;
}

}  // namespace torvane::test
