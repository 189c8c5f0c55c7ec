// Zero-ended names at relative virtual addresses, read with a cap on length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/pe/byte_source.h"
#include "core/pe/section_map.h"

namespace torvane {

// Reads the zero-ended name at `rva` into `out` (replacing what it held). False
// when a byte of it cannot be read, or no zero comes within `max_length` bytes:
// `out` then holds what was read.
bool ReadRvaName(ByteSource& source, const SectionMap& sections, uint64_t rva, size_t max_length,
                 std::string& out);

}  // namespace torvane
