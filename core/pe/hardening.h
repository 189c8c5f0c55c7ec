// What an image's headers tell of how it was built: the protections it asks the
// loader for, its link time stamp and the program database it was linked with.
#pragma once

#include <cstdint>
#include <string>

#include "core/pe/byte_source.h"
#include "core/pe/pe_headers.h"

namespace torvane {

// IMAGE_OPTIONAL_HEADER.DllCharacteristics
inline constexpr uint16_t kDllHighEntropyVa = 0x0020;     // IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA
inline constexpr uint16_t kDllDynamicBase = 0x0040;       // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
inline constexpr uint16_t kDllForceIntegrity = 0x0080;    // IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY
inline constexpr uint16_t kDllNxCompat = 0x0100;          // IMAGE_DLLCHARACTERISTICS_NX_COMPAT
inline constexpr uint16_t kDllNoSeh = 0x0400;             // IMAGE_DLLCHARACTERISTICS_NO_SEH
inline constexpr uint16_t kDllGuardCf = 0x4000;           // IMAGE_DLLCHARACTERISTICS_GUARD_CF

// An x86 image's structured exception handlers: only there does a table of the
// valid handlers (SafeSEH) mean anything.
enum class SafeSeh : uint8_t {
  kNotApplicable,  // not x86, or no optional header
  kNoHandlers,     // NO_SEH: the image has no handlers at all
  kTable,          // the load configuration lists the valid handlers
  kAbsent,         // handlers may be anywhere: no table
};

struct Hardening {
  bool has_optional_header = false;  // the flags below were read
  uint16_t dll_characteristics = 0;
  // PE32+: a 64-bit address space, where high-entropy ASLR means something.
  bool pe32_plus = false;
  SafeSeh safe_seh = SafeSeh::kNotApplicable;
  uint32_t time_date_stamp = 0;
  // A REPRO entry in the debug directory: the time stamp is a hash of the
  // image's contents, not a time.
  bool reproducible = false;
  // The CodeView record's path of the program database, as the linker wrote it
  // (bytes, usually UTF-8); empty without one.
  std::string pdb_path;

  bool Aslr() const { return (dll_characteristics & kDllDynamicBase) != 0; }
  bool HighEntropyVa() const { return (dll_characteristics & kDllHighEntropyVa) != 0; }
  bool Nx() const { return (dll_characteristics & kDllNxCompat) != 0; }
  bool GuardCf() const { return (dll_characteristics & kDllGuardCf) != 0; }
  bool ForceIntegrity() const { return (dll_characteristics & kDllForceIntegrity) != 0; }
  bool NoSeh() const { return (dll_characteristics & kDllNoSeh) != 0; }
  bool operator==(const Hardening&) const = default;
};

// Reads the flags from the optional header and, for a complete image, the x86
// load configuration's handler table and the debug directory; every read is
// bounded, and a damaged directory leaves its fields as they were.
Hardening ReadHardening(ByteSource& source, const PeHeaders& headers);

}  // namespace torvane
