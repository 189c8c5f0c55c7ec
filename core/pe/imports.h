// The libraries an image imports and the functions it takes from each: the
// import directory, and the delay-load import directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/pe/directory_read.h"
#include "core/pe/pe_headers.h"
#include "core/pe/rva_name.h"

namespace torvane {

// Told of each imported library, then of each of its functions, in the
// directory's order: first the import directory, then the delay-load one. The
// views live only for the call.
class ImportSink {
 public:
  virtual ~ImportSink() = default;
  virtual void Library(std::string_view name, bool delay_load) = 0;
  virtual void ByName(std::string_view name) = 0;
  virtual void ByOrdinal(uint16_t ordinal) = 0;
};

struct ImportsRead {
  DirectoryRead imports = DirectoryRead::kAbsent;
  DirectoryRead delay_imports = DirectoryRead::kAbsent;
};

// Reads both directories through `source`; every read is bounded and counted
// against the caps of directory_read.h.
ImportsRead ReadImports(ByteSource& source, const PeHeaders& headers, ImportSink& sink);
// The same through a window shared with the image's other directory readers.
ImportsRead ReadImports(RvaWindow& window, const PeHeaders& headers, ImportSink& sink);

}  // namespace torvane
