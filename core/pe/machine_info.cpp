// The exact machine of an executable image, from a parse of its headers.
//
// Only the fields the loader itself decides by are used: from the one header
// parse, the machine, the DLL flag, the magic and the subsystem; beyond it, the
// CLR header's flags and the load configuration's CHPE metadata pointer. ARM64EC
// and ARM64X images carry the plain AMD64 and ARM64 machine values in their file
// header; what tells them apart is that CHPE pointer, as the toolchains that
// write them (and LLVM's object reader) have it.
#include "core/pe/machine_info.h"

#include <array>
#include <cstdio>

#include "core/pe/image_kind.h"

namespace torvane {
namespace {

constexpr uint16_t kNeSignature = 0x454E;  // "NE"
constexpr uint16_t kLeSignature = 0x454C;  // "LE"
constexpr uint16_t kLxSignature = 0x584C;  // "LX"

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;
constexpr uint16_t kMachineArmNt = 0x01C4;  // ARM Thumb-2, Windows RT
constexpr uint16_t kMachineIa64 = 0x0200;
// Object files use these; an image that states them is taken at its word.
constexpr uint16_t kMachineArm64EC = 0xA641;
constexpr uint16_t kMachineArm64X = 0xA64E;

constexpr uint16_t kNeLibrary = 0x8000;    // NE program flags: library module
constexpr uint64_t kNeFlagsAt = 0x0C;

// IMAGE_LOAD_CONFIG_DIRECTORY64: CHPEMetadataPointer, a virtual address.
constexpr uint32_t kChpePointerAt64 = 200;

// IMAGE_COR20_HEADER.Flags
constexpr uint32_t kClrFlagsAt = 16;
constexpr uint32_t kClrIlOnly = 0x1;
constexpr uint32_t kClr32BitRequired = 0x2;
constexpr uint32_t kClr32BitPreferred = 0x20000;

Machine MachineOf(uint16_t code) {
  switch (code) {
    case kMachineI386: return Machine::kX86;
    case kMachineAmd64: return Machine::kX64;
    case kMachineArm64: return Machine::kArm64;
    case kMachineArm64EC: return Machine::kArm64EC;
    case kMachineArm64X: return Machine::kArm64X;
    case kMachineArmNt: return Machine::kArm;
    case kMachineIa64: return Machine::kIa64;
    default: return Machine::kOther;
  }
}

DotNet DotNetOf(uint16_t machine, bool plus, uint32_t flags) {
  if (machine == kMachineI386 && !plus) {
    // Mixed images hold x86 code whatever the flags say.
    if ((flags & kClrIlOnly) == 0) return DotNet::kX86;
    // 32BITPREFERRED means something only together with 32BITREQUIRED.
    if ((flags & kClr32BitRequired) != 0) {
      return (flags & kClr32BitPreferred) != 0 ? DotNet::kAnyCpu32BitPreferred : DotNet::kX86;
    }
    return DotNet::kAnyCpu;
  }
  switch (MachineOf(machine)) {
    case Machine::kX64: return DotNet::kX64;
    case Machine::kArm64: return DotNet::kArm64;
    case Machine::kArm: return DotNet::kArm;
    case Machine::kIa64: return DotNet::kIa64;
    default: return DotNet::kOther;
  }
}

// A CHPE metadata pointer that points into the image.
bool HasChpeMetadata(ByteSource& source, const PeHeaders& headers) {
  const uint32_t config = headers.DataDirectory[kLoadConfigDirectory].VirtualAddress;
  uint32_t config_size = 0;
  uint64_t pointer = 0;
  if (config == 0 || !headers.sections.ReadRvaU32(source, config, config_size)) return false;
  if (config_size < kChpePointerAt64 + 8) return false;
  if (!headers.sections.ReadRvaU64(source, uint64_t{config} + kChpePointerAt64, pointer)) {
    return false;
  }
  return pointer > headers.ImageBase && pointer - headers.ImageBase < headers.SizeOfImage;
}

// What an MZ file without a PE header is, by the signature its pointer leads to.
void ReadOlderFormat(ByteSource& source, uint32_t new_header, MachineDetails& details) {
  uint16_t signature = 0, flags = 0;
  if (!source.ReadU16(new_header, signature)) return;
  if (signature == kNeSignature) {
    details.format = ImageFormat::kNe;
    details.is_dll =
        source.ReadU16(uint64_t{new_header} + kNeFlagsAt, flags) && (flags & kNeLibrary) != 0;
  } else if (signature == kLeSignature) {
    details.format = ImageFormat::kLe;
  } else if (signature == kLxSignature) {
    details.format = ImageFormat::kLx;
  }
}

}  // namespace

MachineDetails ReadMachineDetails(ByteSource& source) {
  return ReadMachineDetails(source, ReadPeHeaders(source));
}

MachineDetails ReadMachineDetails(ByteSource& source, const PeHeaders& headers) {
  MachineDetails details;
  if (headers.problem == PeProblem::kNoDosHeader) return details;
  details.format = ImageFormat::kDos;
  if (headers.problem == PeProblem::kNoPeSignature) ReadOlderFormat(source, headers.e_lfanew, details);
  if (!headers.HasFileHeader()) return details;

  details.format = ImageFormat::kPe;
  details.machine_code = headers.Machine;
  details.machine = MachineOf(headers.Machine);
  details.is_dll = (headers.Characteristics & kFileDll) != 0;
  if (!headers.HasOptionalHeader()) return details;

  details.format = headers.IsPe32Plus() ? ImageFormat::kPe32Plus : ImageFormat::kPe32;
  details.subsystem = headers.Subsystem;
  // The CLR header and the load configuration are reached through the sections.
  if (!headers.Complete()) return details;

  const uint32_t clr = headers.DataDirectory[kClrDirectory].VirtualAddress;
  uint32_t clr_flags = 0;
  if (clr != 0 && headers.sections.ReadRvaU32(source, uint64_t{clr} + kClrFlagsAt, clr_flags)) {
    details.dotnet = DotNetOf(headers.Machine, headers.IsPe32Plus(), clr_flags);
  }
  if (headers.IsPe32Plus() && HasChpeMetadata(source, headers)) {
    if (details.machine == Machine::kX64) details.machine = Machine::kArm64EC;
    if (details.machine == Machine::kArm64) details.machine = Machine::kArm64X;
  }
  return details;
}

namespace {

std::string_view MachineShownName(Machine machine) {
  switch (machine) {
    case Machine::kX86: return "x86";
    case Machine::kX64: return "x64";
    case Machine::kArm64: return "ARM64";
    case Machine::kArm64EC: return "ARM64EC";
    case Machine::kArm64X: return "ARM64X";
    case Machine::kArm: return "ARM";
    case Machine::kIa64: return "IA-64";
    case Machine::kNone:
    case Machine::kOther: break;
  }
  return {};
}

// "0x01C2" for people, "0x01c2" for scripts.
std::string Hex16(uint16_t value, bool upper) {
  char text[8];
  std::snprintf(text, sizeof text, upper ? "0x%04X" : "0x%04x", static_cast<unsigned>(value));
  return text;
}

std::string_view SubsystemShownName(uint16_t subsystem) {
  switch (subsystem) {
    case 1: return "本机";
    case 2: return "图形界面";
    case 3: return "控制台";
    case 5: return "OS/2 控制台";
    case 7: return "POSIX 控制台";
    case 8: return "Win9x 驱动";
    case 9: return "Windows CE";
    case 10: return "EFI 应用";
    case 11: return "EFI 启动服务驱动";
    case 12: return "EFI 运行时驱动";
    case 13: return "EFI ROM";
    case 14: return "Xbox";
    case 16: return "Windows 启动应用";
    default: return {};
  }
}

// ".NET AnyCPU · 可在64位进程运行": the flavour, and for the two IL-only ones what
// the loader makes of them, since both say PE32 and i386 in their headers.
std::string DotNetShownName(const MachineDetails& details) {
  switch (details.dotnet) {
    case DotNet::kAnyCpu: return ".NET AnyCPU · 可在64位进程运行";
    case DotNet::kAnyCpu32BitPreferred: return ".NET AnyCPU 32位优先 · 以32位进程运行";
    case DotNet::kX86: return ".NET x86 · 仅32位进程";
    case DotNet::kX64: return ".NET x64";
    case DotNet::kArm64: return ".NET ARM64";
    case DotNet::kArm: return ".NET ARM";
    case DotNet::kIa64: return ".NET IA-64";
    case DotNet::kNone:
    case DotNet::kOther: break;
  }
  return ".NET 机器 " + Hex16(details.machine_code, true);
}

// A library runs in its host's process: the console or window subsystem its
// linker wrote by default says nothing about it.
bool ShowsSubsystem(const MachineDetails& details) {
  if (details.subsystem == 0) return false;
  return !details.is_dll || (details.subsystem != 2 && details.subsystem != 3);
}

}  // namespace

std::string MachineDetailsText(const MachineDetails& details) {
  std::string text;
  switch (details.format) {
    case ImageFormat::kNone: return "非可执行映像";
    case ImageFormat::kDos: return "DOS";
    case ImageFormat::kNe: text = "16位 · NE"; break;
    case ImageFormat::kLe: return "LE";
    case ImageFormat::kLx: return "LX";
    case ImageFormat::kPe:
    case ImageFormat::kPe32:
    case ImageFormat::kPe32Plus:
      if (details.dotnet != DotNet::kNone) {
        text = DotNetShownName(details);
      } else {
        const std::string_view machine = MachineShownName(details.machine);
        text = machine.empty() ? "机器 " + Hex16(details.machine_code, true)
                               : std::string(machine);
        text += " · ";
        text += FormatName(details.format);
      }
      if (ShowsSubsystem(details)) {
        const std::string_view subsystem = SubsystemShownName(details.subsystem);
        text += " · ";
        text += subsystem.empty() ? "子系统 " + std::to_string(details.subsystem)
                                  : std::string(subsystem);
      }
      break;
  }
  if (details.is_dll) text += " · DLL";
  return text;
}

std::string MachineName(const MachineDetails& details) {
  switch (details.machine) {
    case Machine::kNone: return "";
    case Machine::kX86: return "x86";
    case Machine::kX64: return "x64";
    case Machine::kArm64: return "arm64";
    case Machine::kArm64EC: return "arm64ec";
    case Machine::kArm64X: return "arm64x";
    case Machine::kArm: return "arm";
    case Machine::kIa64: return "ia64";
    case Machine::kOther: break;
  }
  return Hex16(details.machine_code, false);
}

std::string_view FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kNone: return "";
    case ImageFormat::kDos: return "MZ";
    case ImageFormat::kNe: return "NE";
    case ImageFormat::kLe: return "LE";
    case ImageFormat::kLx: return "LX";
    case ImageFormat::kPe: return "PE";
    case ImageFormat::kPe32: return "PE32";
    case ImageFormat::kPe32Plus: return "PE32+";
  }
  return "";
}

std::string SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case 0: return "";
    case 1: return "native";
    case 2: return "gui";
    case 3: return "console";
    case 5: return "os2-console";
    case 7: return "posix-console";
    case 8: return "native-windows";
    case 9: return "windows-ce-gui";
    case 10: return "efi-application";
    case 11: return "efi-boot-service-driver";
    case 12: return "efi-runtime-driver";
    case 13: return "efi-rom";
    case 14: return "xbox";
    case 16: return "windows-boot-application";
    default: return std::to_string(subsystem);
  }
}

std::string_view DotNetName(DotNet dotnet) {
  switch (dotnet) {
    case DotNet::kNone: return "";
    case DotNet::kAnyCpu: return "anycpu";
    case DotNet::kAnyCpu32BitPreferred: return "anycpu-32bit-preferred";
    case DotNet::kX86: return "x86";
    case DotNet::kX64: return "x64";
    case DotNet::kArm64: return "arm64";
    case DotNet::kArm: return "arm";
    case DotNet::kIa64: return "ia64";
    case DotNet::kOther: return "other";
  }
  return "";
}

std::optional<Expectation> ParseExpectation(std::string_view text) {
  if (text == "32") return Expectation::k32;
  if (text == "64") return Expectation::k64;
  if (text == "x86") return Expectation::kX86;
  if (text == "x64") return Expectation::kX64;
  if (text == "arm64") return Expectation::kArm64;
  return std::nullopt;
}

bool MatchesExpectation(Expectation expectation, std::string_view kind,
                        const MachineDetails& details) {
  // A 32-bit preferred assembly starts as a 32-bit process: it is no AnyCPU
  // file in a 64-bit release.
  if (details.dotnet == DotNet::kAnyCpu) return true;
  switch (expectation) {
    case Expectation::k32: return kind == kKind32;
    case Expectation::k64: return kind == kKind64;
    case Expectation::kX86: return details.machine == Machine::kX86;
    case Expectation::kX64: return details.machine == Machine::kX64;
    // An ARM64X image is a whole ARM64 image, with x64-compatible code beside it.
    case Expectation::kArm64:
      return details.machine == Machine::kArm64 || details.machine == Machine::kArm64X;
  }
  return false;
}

}  // namespace torvane
