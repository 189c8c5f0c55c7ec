// Whole reads at an offset of an open file.
#pragma once

#include <cstdint>
#include <span>

namespace torvane {

// Fills all of `out` from `offset`, through interrupted and short reads; false
// when the file ends first (it shrank since its size was taken) or a read fails.
bool ReadFullyAt(int fd, uint64_t offset, std::span<uint8_t> out);

}  // namespace torvane
