// Fuzz target: the image-kind search, the version reader, the machine details,
// the load check's readers (imports, delay-load imports, exports, .NET assembly
// references) and the signature and hash readers on arbitrary bytes, read once
// from memory and once through the file reader; both must agree.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "core/deps/image_deps.h"
#include "core/identity/file_hashes.h"
#include "core/identity/signature.h"
#include "core/pe/byte_source.h"
#include "core/pe/directory_read.h"
#include "core/pe/image_kind.h"
#include "core/pe/machine_info.h"
#include "core/pe/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  const std::span<const uint8_t> bytes(data, size);
  (void)ScanImageKind(bytes.first(std::min(size, kHeaderBytes)));

  MemorySource memory(bytes);
  const auto from_memory = ReadFileVersion(memory);

  static const int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  FileSource file(fd, size);
  const auto from_file = ReadFileVersion(file);

  if (from_memory.has_value() != from_file.has_value()) __builtin_trap();
  if (from_memory && (from_memory->ms != from_file->ms || from_memory->ls != from_file->ls)) {
    __builtin_trap();
  }

  FileSource fresh_file(fd, size);  // its own budget of block reads
  if (ReadMachineDetails(memory) != ReadMachineDetails(fresh_file)) __builtin_trap();

  const PeHeaders headers = ReadPeHeaders(memory);
  const ImageDeps deps = ReadImageDeps(memory, headers, true);
  const ExportNames exports = ReadExportNames(memory, headers);
  // Every count within its cap, whatever the bytes say.
  if (deps.functions.size() > kMaxImportedFunctions ||
      deps.libraries.size() > 2 * size_t{kMaxImportedLibraries} + kMaxAssemblyReferences ||
      exports.size() > kMaxExportedNames || deps.ordinal_count > 65536) {
    __builtin_trap();
  }
  for (const ImageDeps::Library& library : deps.libraries) {
    if (library.first + uint64_t{library.count} > deps.functions.size()) __builtin_trap();
  }
  if (deps.hashes.size() != deps.functions.size()) __builtin_trap();
  // The exported names read in one go with the imports are the names read alone.
  ExportNames together;
  const ImageDeps with_names = ReadImageDeps(memory, headers, true, &together);
  if (!(with_names == deps) || together.size() != exports.size() || together.Damaged() != exports.Damaged()) {
    __builtin_trap();
  }
  // Through the file reader the same, where the whole input fits its cache: a
  // larger one may run out of fetched blocks first, as it is meant to.
  FileSource deps_file(fd, size);
  deps_file.AllowMoreFetches(1024);
  const ImageDeps from_deps_file = ReadImageDeps(deps_file, ReadPeHeaders(deps_file), true);
  if (size <= FileSource::kBlockSize * FileSource::kCachedBlocks && !(deps == from_deps_file)) {
    __builtin_trap();
  }

  // The certificate table, the digests and the import hash.
  const Signature signature = ReadSignature(fd, size, headers);
  const FileHashes hashes = HashFile(fd, size, headers, &signature, true);
  if (hashes.sha256.size() != 64) __builtin_trap();
  if (!signature.present && hashes.digest != DigestCheck::kNotChecked) __builtin_trap();
  const std::string import_hash = ImportHash(memory, headers);
  if (!import_hash.empty() && import_hash.size() != 32) __builtin_trap();
  return 0;
}
