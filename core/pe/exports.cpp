// What a library exports: its names (forwarded ones too) and its range of ordinals.
#include "core/pe/exports.h"

#include <algorithm>
#include <array>

namespace torvane {
namespace {

// IMAGE_EXPORT_DIRECTORY
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kBaseAt = 16;
constexpr uint32_t kNumberOfFunctionsAt = 20;
constexpr uint32_t kNumberOfNamesAt = 24;
constexpr uint32_t kAddressOfNamesAt = 32;

// Ordinals are 16-bit: a larger table can only be damage.
constexpr uint32_t kMaxOrdinals = 65536;

// With `names_too`, every name is read and told; without, the table of names
// is only looked up in the section map, block by block as it would be read.
DirectoryRead Read(RvaWindow& window, const PeHeaders& headers, ExportSink& sink, bool names_too) {
  if (!headers.Complete()) return DirectoryRead::kAbsent;
  const DataDirectoryEntry& directory = headers.DataDirectory[kExportDirectory];
  if (directory.VirtualAddress == 0) return DirectoryRead::kAbsent;
  std::array<uint8_t, kExportDirectorySize> d;
  if (!window.Read(directory.VirtualAddress, d)) return DirectoryRead::kDamaged;
  const uint32_t functions = LoadU32(d, kNumberOfFunctionsAt);
  sink.Ordinals(LoadU32(d, kBaseAt), std::min(functions, kMaxOrdinals));
  const uint32_t names = LoadU32(d, kNumberOfNamesAt);
  const uint32_t name_table = LoadU32(d, kAddressOfNamesAt);
  bool whole = functions <= kMaxOrdinals;
  if (names > kMaxExportedNames) whole = false;
  // The name pointers are read in blocks, one bounded read per 256 names; a
  // block that runs out of the image is read pointer by pointer, so that a
  // forged count still gives the names that are there.
  std::array<uint8_t, 256 * 4> block;
  const uint32_t count = std::min(names, kMaxExportedNames);
  for (uint32_t first = 0; first < count; first += 256) {
    uint32_t in_block = std::min<uint32_t>(256, count - first);
    const uint64_t at = uint64_t{name_table} + uint64_t{first} * 4;
    if (!names_too) {
      if (!window.Maps(at, uint64_t{in_block} * 4)) return DirectoryRead::kDamaged;
      continue;
    }
    if (!window.Read(at, std::span(block).first(size_t{in_block} * 4))) {
      uint32_t readable = 0;
      while (readable < in_block &&
             window.Read(at + uint64_t{readable} * 4, std::span(block).subspan(size_t{readable} * 4, 4))) {
        ++readable;
      }
      in_block = readable;
      whole = false;
    }
    for (uint32_t i = 0; i < in_block; ++i) {
      const auto name = window.Name(LoadU32(block, size_t{i} * 4), kMaxSymbolName);
      if (!name) return DirectoryRead::kDamaged;
      sink.Name(*name);
    }
    if (!whole && in_block < 256) break;
  }
  return whole ? DirectoryRead::kWhole : DirectoryRead::kDamaged;
}

}  // namespace

DirectoryRead ReadExports(ByteSource& source, const PeHeaders& headers, ExportSink& sink) {
  RvaWindow window(source, headers.sections);
  return ReadExports(window, headers, sink);
}

DirectoryRead ReadExports(RvaWindow& window, const PeHeaders& headers, ExportSink& sink) {
  return Read(window, headers, sink, true);
}

DirectoryRead ReadExportRange(RvaWindow& window, const PeHeaders& headers, ExportSink& sink) {
  return Read(window, headers, sink, false);
}

}  // namespace torvane
