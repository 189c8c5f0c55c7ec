// Reads the file version from the version resource of a PE image.
#pragma once

#include <cstdint>
#include <optional>

#include "core/pe/byte_source.h"
#include "core/pe/pe_headers.h"

namespace torvane {

struct FileVersion {
  uint32_t ms = 0;  // major << 16 | minor
  uint32_t ls = 0;  // build << 16 | revision
};

// The file version of the fixed block in version resource 1, choosing among its
// languages neutral, then Chinese (Simplified), then U.S. English, then the first.
// Nothing for anything that is not a well-formed PE image with such a resource.
std::optional<FileVersion> ReadFileVersion(ByteSource& image);
// The same from headers already parsed from `image`.
std::optional<FileVersion> ReadFileVersion(ByteSource& image, const PeHeaders& headers);

}  // namespace torvane
