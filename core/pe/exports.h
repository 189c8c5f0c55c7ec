// What a library exports: its names (forwarded ones too) and its range of ordinals.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/pe/directory_read.h"
#include "core/pe/pe_headers.h"
#include "core/pe/rva_name.h"

namespace torvane {

class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // The ordinals base .. base + count - 1; told once, before the names.
  virtual void Ordinals(uint32_t base, uint32_t count) = 0;
  // Each exported name, in the table's order. A forwarded name is exported like
  // any other: the loader follows the forwarder when it binds the import.
  virtual void Name(std::string_view name) = 0;
};

// Reads the export directory through `source`, bounded by the caps of
// directory_read.h.
DirectoryRead ReadExports(ByteSource& source, const PeHeaders& headers, ExportSink& sink);
DirectoryRead ReadExports(RvaWindow& window, const PeHeaders& headers, ExportSink& sink);

// The export directory without its names: the range of ordinals is told, no
// name. Damaged where ReadExports would find it so before a name: the directory
// unreadable, a count past its cap, the table of names outside the file. A
// name that cannot be read is found by ReadExports alone.
DirectoryRead ReadExportRange(RvaWindow& window, const PeHeaders& headers, ExportSink& sink);

}  // namespace torvane
