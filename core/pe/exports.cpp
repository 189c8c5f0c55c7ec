// What a library exports: its names (forwarded ones too) and its range of ordinals.
#include "core/pe/exports.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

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
// The room a reader thread keeps for a table of name pointers between two images.
constexpr size_t kPointersKept = 16384;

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
  // forged count still gives the names that are there. All of them before the
  // names: the names then have both of the window's buffers to move through,
  // and a large table's are not read again between two blocks of pointers.
  const uint32_t count = std::min(names, kMaxExportedNames);
  if (!names_too) {
    for (uint32_t first = 0; first < count; first += 256) {
      const uint32_t in_block = std::min<uint32_t>(256, count - first);
      if (!window.Maps(uint64_t{name_table} + uint64_t{first} * 4, uint64_t{in_block} * 4)) {
        return DirectoryRead::kDamaged;
      }
    }
    return whole ? DirectoryRead::kWhole : DirectoryRead::kDamaged;
  }
  thread_local std::vector<uint8_t> pointers;
  pointers.resize(size_t{count} * 4);
  uint32_t readable = 0;
  while (readable < count) {
    const uint32_t in_block = std::min<uint32_t>(256, count - readable);
    const uint64_t at = uint64_t{name_table} + uint64_t{readable} * 4;
    const auto out = std::span(pointers).subspan(size_t{readable} * 4, size_t{in_block} * 4);
    if (window.Read(at, out)) {
      readable += in_block;
      continue;
    }
    uint32_t part = 0;
    while (part < in_block && window.Read(at + uint64_t{part} * 4, out.subspan(size_t{part} * 4, 4))) ++part;
    readable += part;
    whole = false;
    break;
  }
  for (uint32_t i = 0; i < readable; ++i) {
    const auto name = window.Name(LoadU32(pointers, size_t{i} * 4), kMaxSymbolName, RvaWindow::kWindow);
    if (!name) {
      whole = false;
      break;
    }
    sink.Name(*name);
  }
  // Room for a large table's pointers is not held on to.
  if (pointers.capacity() > kPointersKept) pointers = {};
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
