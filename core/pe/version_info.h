// Reads the file version from the version resource of a PE image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The texts of the version resource's string table, as UTF-8; empty where the
// table has no such value.
struct VersionTexts {
  std::string company_name;       // CompanyName
  std::string file_description;   // FileDescription
  std::string product_name;       // ProductName
  std::string product_version;    // ProductVersion
  std::string original_filename;  // OriginalFilename
  std::string internal_name;      // InternalName
  std::string legal_copyright;    // LegalCopyright
  bool operator==(const VersionTexts&) const = default;
};

// From the same resource language as the file version. Of its string tables,
// the one the translation table names first, else the first; in it each value
// by its name in any case, the first of a repeated name. Bounded as the
// version is: a resource of at most 64 KiB is looked at, a value of at most
// 1,024 characters kept.
std::optional<VersionTexts> ReadVersionTexts(ByteSource& image, const PeHeaders& headers);

// Whether a file's name differs from the name it was built as (OriginalFilename),
// case aside and with the ".mui" a resource library adds: a sign it was renamed.
// False when there is no original name.
bool RenamedFromOriginal(std::string_view name, std::string_view original_filename);

}  // namespace torvane
