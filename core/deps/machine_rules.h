// Which machines the Windows loader puts together in one process.
#pragma once

#include <cstdint>
#include <string>

#include "core/pe/machine_info.h"

namespace torvane {

enum class MachineFit : uint8_t {
  kLoads,
  kArmOnly,  // loads only on Windows on ARM: an ARM64EC or ARM64X library for x64
  kWrong,
};

struct MachineId {
  Machine machine = Machine::kNone;
  uint16_t code = 0;  // the file header's value
};

// Whether an image of `importer`'s machine can load a native library of
// `library`'s: x86 needs x86; x64 needs x64 (ARM64EC and ARM64X only on Windows
// on ARM); ARM64 and ARM64X need ARM64 or ARM64X; ARM64EC takes x64, ARM64EC or
// ARM64X; anything else its own machine.
MachineFit NativeFit(MachineId importer, MachineId library);

// The processes a .NET assembly can run in, as a set of these bits; 0 for an
// image that is not .NET. An AnyCPU program runs as 64-bit on 64-bit Windows,
// one that prefers or needs 32-bit as x86; an AnyCPU library goes into any.
inline constexpr uint8_t kProcessX86 = 1;
inline constexpr uint8_t kProcessX64 = 2;
inline constexpr uint8_t kProcessArm64 = 4;
inline constexpr uint8_t kProcessArm = 8;
inline constexpr uint8_t kProcessIa64 = 16;
uint8_t DotNetProcesses(DotNet dotnet, bool is_dll);
// The machine of the lowest process in the set (x86 before x64...).
Machine ProcessMachine(uint8_t processes);

// "x86", "x64", "ARM64"...; "机器 0x01C2" for one without a name.
std::string MachineShown(MachineId machine);
// "32位" or "64位" for the machines the column knows, else empty.
std::string MachineBits(Machine machine);

}  // namespace torvane
