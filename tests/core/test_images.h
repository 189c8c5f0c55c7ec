// Reading the tests' image files, running the tools that check them, and the
// one header offset edits start from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace torvane::test {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// What a shell command prints on its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// e_lfanew, read by hand so that an edit does not depend on the parse it tests.
inline uint32_t PeOffsetOf(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16) |
         static_cast<uint32_t>(b[0x3F]) << 24;
}

}  // namespace torvane::test
