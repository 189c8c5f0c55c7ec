// The exact machine of an executable image, from a parse of its headers.
//
// The 类型 column stays a byte search; these details answer the question it
// cannot: which process can load the file (ARM64 or x64, .NET AnyCPU or x86,
// ARM64EC, ARM64X, 16-bit and DOS programs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pe/byte_source.h"
#include "core/pe/pe_headers.h"

namespace torvane {

enum class ImageFormat {
  kNone,      // not an executable image
  kDos,       // MZ without a newer header
  kNe,        // 16-bit Windows or OS/2
  kLe,        // linear executable: VxD, DOS extenders
  kLx,        // OS/2 32-bit
  kPe,        // PE whose optional header is missing or of an unknown kind
  kPe32,
  kPe32Plus,
};

enum class Machine { kNone, kX86, kX64, kArm64, kArm64EC, kArm64X, kArm, kIa64, kOther };

// What the CLR header says about where a .NET assembly runs.
enum class DotNet {
  kNone,                  // not a .NET assembly
  kAnyCpu,                // IL only: runs as 64-bit in a 64-bit process
  kAnyCpu32BitPreferred,  // IL only, started as a 32-bit process
  kX86,                   // 32-bit required, or mixed with x86 code
  kX64,
  kArm64,
  kArm,
  kIa64,
  kOther,
};

struct MachineDetails {
  ImageFormat format = ImageFormat::kNone;
  Machine machine = Machine::kNone;
  uint16_t machine_code = 0;  // the file header's field, for PE images
  uint16_t subsystem = 0;     // the optional header's field, 0 when there is none
  DotNet dotnet = DotNet::kNone;
  bool is_dll = false;  // PE: IMAGE_FILE_DLL; NE: the library module flag

  bool operator==(const MachineDetails&) const = default;
};

// Reads the headers through `source`; every read is bounded and a damaged image
// gives whatever could be told before the damage.
MachineDetails ReadMachineDetails(ByteSource& source);
// The same from headers already parsed from `source`.
MachineDetails ReadMachineDetails(ByteSource& source, const PeHeaders& headers);

// The short Chinese text: "x64 · PE32+ · 控制台 · DLL", ".NET AnyCPU · 可在64位进程运行".
std::string MachineDetailsText(const MachineDetails& details);

// Machine-readable fields, stable for scripts.
// "x86", "x64", "arm64", "arm64ec", "arm64x", "arm", "ia64", "0x01c2"; "" when not PE.
std::string MachineName(const MachineDetails& details);
// "PE32", "PE32+", "PE", "NE", "LE", "LX", "MZ"; "" when not an image.
std::string_view FormatName(ImageFormat format);
// "gui", "console", "native", "efi-application"...; the number for others; "" for none.
std::string SubsystemName(uint16_t subsystem);
// "anycpu", "anycpu-32bit-preferred", "x86", "x64", "arm64", "arm", "ia64", "other"; "".
std::string_view DotNetName(DotNet dotnet);

// What `--expect` asks of every selected image.
enum class Expectation { k32, k64, kX86, kX64, kArm64 };

// "32", "64", "x86", "x64", "arm64".
std::optional<Expectation> ParseExpectation(std::string_view text);

// 32 and 64 go by the byte search's `kind` text; x86, x64 and arm64 by the
// machine. A .NET AnyCPU assembly loads in any of those processes and matches all.
bool MatchesExpectation(Expectation expectation, std::string_view kind,
                        const MachineDetails& details);

}  // namespace torvane
