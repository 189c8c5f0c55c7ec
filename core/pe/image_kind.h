// Tells a 32-bit from a 64-bit executable image by a byte search in its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace torvane {

inline constexpr std::string_view kKind32 = "32位";
inline constexpr std::string_view kKind64 = "64位";
inline constexpr std::string_view kKindUnknown = "未知";

// How many bytes from the start of a file the kind is judged by.
inline constexpr std::size_t kHeaderBytes = 2048;

// Looks for "PE\0\0" followed by the low byte of the machine field (0x4C for i386,
// 0x64 for AMD64 and ARM64) at offsets 100 to 2042; the first hit decides. The DOS
// header's pointer is deliberately not followed: the kind is a byte search.
std::string_view ScanImageKind(std::span<const uint8_t> bytes);

}  // namespace torvane
