// What an image's headers tell of how it was built.
#include "core/pe/hardening.h"

#include <algorithm>
#include <array>
#include <vector>

namespace torvane {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;  // IMAGE_FILE_MACHINE_I386

// IMAGE_LOAD_CONFIG_DIRECTORY32: SEHandlerTable and SEHandlerCount.
constexpr uint32_t kSeHandlerTableAt32 = 0x40;
constexpr uint32_t kSeHandlerCountAt32 = 0x44;

// IMAGE_DEBUG_DIRECTORY: 28 bytes an entry.
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kDebugTypeAt = 12;
constexpr uint32_t kDebugSizeOfDataAt = 16;
constexpr uint32_t kDebugAddressOfRawDataAt = 20;
constexpr uint32_t kDebugPointerToRawDataAt = 24;
constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kDebugTypeRepro = 16;
// Linkers write a handful; a table of thousands is damage, not information.
constexpr uint32_t kMostDebugEntries = 32;

// CodeView records: "RSDS", a GUID and an age before the path (PDB 7.0);
// "NB10", an offset, a time and an age before it (PDB 2.0).
constexpr uint32_t kRsds = 0x53445352;
constexpr uint32_t kNb10 = 0x3031424E;
constexpr size_t kRsdsPathAt = 24;
constexpr size_t kNb10PathAt = 16;
// Windows' paths reach 32,767 UTF-16 units; a linker's stays far shorter, and
// a longer one is cut here rather than read on.
constexpr size_t kMostPdbPath = 1024;

SafeSeh ReadSafeSeh(ByteSource& source, const PeHeaders& headers) {
  if ((headers.DllCharacteristics & kDllNoSeh) != 0) return SafeSeh::kNoHandlers;
  const uint32_t config = headers.DataDirectory[kLoadConfigDirectory].VirtualAddress;
  uint32_t size = 0, table = 0;
  if (config == 0 || !headers.sections.ReadRvaU32(source, config, size)) return SafeSeh::kAbsent;
  // The loader takes the table only where the structure's own size covers its count.
  if (size < kSeHandlerCountAt32 + 4) return SafeSeh::kAbsent;
  if (!headers.sections.ReadRvaU32(source, uint64_t{config} + kSeHandlerTableAt32, table)) {
    return SafeSeh::kAbsent;
  }
  return table != 0 ? SafeSeh::kTable : SafeSeh::kAbsent;
}

// The path of a CodeView record, up to its terminating zero.
std::string CodeViewPath(ByteSource& source, const PeHeaders& headers, uint32_t size, uint32_t rva,
                         uint32_t file_offset) {
  uint64_t length = std::min<uint64_t>(size, kRsdsPathAt + kMostPdbPath);
  // A record that claims to run past the end is read as far as the file goes.
  if (file_offset != 0 && file_offset < source.Size()) length = std::min(length, source.Size() - file_offset);
  if (length < 4) return {};
  std::vector<uint8_t> record(static_cast<size_t>(length));
  // The record is found by its file offset; a linker that left that out gives
  // its address.
  const bool read = file_offset != 0 ? source.ReadAt(file_offset, record)
                                     : rva != 0 && headers.sections.ReadRva(source, rva, record);
  if (!read) return {};
  const uint32_t signature = LoadU32(record, 0);
  const size_t path_at = signature == kRsds ? kRsdsPathAt : signature == kNb10 ? kNb10PathAt : record.size();
  if (path_at >= record.size()) return {};
  const auto begin = record.begin() + static_cast<std::ptrdiff_t>(path_at);
  return std::string(begin, std::find(begin, record.end(), uint8_t{0}));
}

void ReadDebugDirectory(ByteSource& source, const PeHeaders& headers, Hardening& hardening) {
  const DataDirectoryEntry& directory = headers.DataDirectory[kDebugDirectory];
  if (directory.VirtualAddress == 0) return;
  const uint32_t entries = std::min(directory.Size / kDebugEntrySize, kMostDebugEntries);
  std::array<uint8_t, kDebugEntrySize> entry{};
  for (uint32_t i = 0; i < entries; ++i) {
    if (!headers.sections.ReadRva(source, uint64_t{directory.VirtualAddress} + uint64_t{i} * kDebugEntrySize,
                                  entry)) {
      return;
    }
    const uint32_t type = LoadU32(entry, kDebugTypeAt);
    if (type == kDebugTypeRepro) hardening.reproducible = true;
    if (type == kDebugTypeCodeView && hardening.pdb_path.empty()) {
      hardening.pdb_path = CodeViewPath(source, headers, LoadU32(entry, kDebugSizeOfDataAt),
                                        LoadU32(entry, kDebugAddressOfRawDataAt),
                                        LoadU32(entry, kDebugPointerToRawDataAt));
    }
  }
}

}  // namespace

Hardening ReadHardening(ByteSource& source, const PeHeaders& headers) {
  Hardening hardening;
  if (!headers.HasFileHeader()) return hardening;
  hardening.time_date_stamp = headers.TimeDateStamp;
  if (!headers.HasOptionalHeader()) return hardening;
  hardening.has_optional_header = true;
  hardening.dll_characteristics = headers.DllCharacteristics;
  hardening.pe32_plus = headers.Magic == 0x20B;
  const bool x86 = headers.Machine == kMachineI386;
  if (x86) hardening.safe_seh = hardening.NoSeh() ? SafeSeh::kNoHandlers : SafeSeh::kAbsent;
  // The load configuration and the debug directory are reached through the sections.
  if (!headers.Complete()) return hardening;
  if (x86) hardening.safe_seh = ReadSafeSeh(source, headers);
  ReadDebugDirectory(source, headers, hardening);
  return hardening;
}

}  // namespace torvane
