// The other assemblies a .NET assembly references: its metadata's AssemblyRef table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/pe/directory_read.h"
#include "core/pe/pe_headers.h"

namespace torvane {

class AssemblyRefSink {
 public:
  virtual ~AssemblyRefSink() = default;
  // One row: the assembly's simple name ("System.Core"), and its public key
  // token (8 bytes), or its whole public key when `full_key`; empty for none.
  virtual void Reference(std::string_view name, std::span<const uint8_t> key_or_token,
                         bool full_key) = 0;
};

// Reads the CLR header's metadata through `source`: the metadata root, its
// streams, the table stream's row counts and the AssemblyRef rows. kAbsent
// for an image that is not .NET.
DirectoryRead ReadAssemblyRefs(ByteSource& source, const PeHeaders& headers, AssemblyRefSink& sink);

}  // namespace torvane
