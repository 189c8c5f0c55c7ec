// Zero-ended names at relative virtual addresses, read with a cap on length.
#include "core/pe/rva_name.h"

#include <array>
#include <cstring>

namespace torvane {

bool ReadRvaName(ByteSource& source, const SectionMap& sections, uint64_t rva, size_t max_length,
                 std::string& out) {
  out.clear();
  // Most names are short and lie well inside their section: one read of a chunk
  // finds the zero. Near a section's end the chunk would run past it, and the
  // name is then read byte by byte up to its zero.
  constexpr size_t kChunk = 64;
  std::array<uint8_t, kChunk> chunk;
  for (;;) {
    const size_t room = max_length - out.size();  // bytes the name may still have
    const size_t want = std::min(kChunk, room + 1);  // and its zero
    const auto part = std::span(chunk).first(want);
    if (!sections.ReadRva(source, rva + out.size(), part)) break;
    const auto* data = reinterpret_cast<const char*>(part.data());
    if (const void* zero = std::memchr(data, 0, want)) {
      out.append(data, static_cast<size_t>(static_cast<const char*>(zero) - data));
      return true;
    }
    if (want > room) {
      out.append(data, room);
      return false;
    }
    out.append(data, want);
  }
  for (uint8_t byte = 0;;) {
    if (!sections.ReadRva(source, rva + out.size(), std::span(&byte, 1))) return false;
    if (byte == 0) return true;
    if (out.size() == max_length) return false;
    out.push_back(static_cast<char>(byte));
  }
}

}  // namespace torvane
