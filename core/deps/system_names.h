// The library names the Windows loader treats as the system's own.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

// A library name as the loader compares it: ASCII lower case, with ".dll"
// added when the name has no extension ("KERNEL32" -> "kernel32.dll"). Other
// letters are kept as they are; library names in practice are ASCII.
std::string LoaderName(std::string_view name);

// api-ms-win-*, ext-ms-win-*: names of API sets, which the loader maps to the
// system library that implements them. `lower` as LoaderName gives it.
bool IsApiSetName(std::string_view lower);

// The known DLLs: loaded from the system folder whatever the importer's own
// folder holds. The default entries of the KnownDLLs registry key
// (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs) of Windows
// 10 and 11, with ntdll.dll, which the loader itself always maps from there.
bool IsKnownDll(std::string_view lower);

// A Windows system library by name (system_names.inc, see scripts/system-names.sh).
bool IsSystemLibraryName(std::string_view lower);

}  // namespace torvane
