// How much of one of an image's directories could be read, and the caps on the work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvane {

enum class DirectoryRead : uint8_t {
  kAbsent,   // the image has none
  kWhole,    // read to its end
  kDamaged,  // it leads outside the file, or passes a cap, before its end: what
             // came before was given
};

// Caps on what is read of one image's imports, exports and .NET references: far
// beyond real images (the largest system libraries export a few thousand names,
// and ordinals are 16-bit), so that only a damaged or hostile image meets them.
inline constexpr uint32_t kMaxImportedLibraries = 4096;   // per directory
inline constexpr uint32_t kMaxImportedFunctions = 65536;  // per image, both directories
inline constexpr uint32_t kMaxExportedNames = 65536;
inline constexpr uint32_t kMaxAssemblyReferences = 4096;
// C++ names as compilers decorate them stay below this length.
inline constexpr size_t kMaxSymbolName = 4096;
inline constexpr size_t kMaxLibraryName = 512;

}  // namespace torvane
