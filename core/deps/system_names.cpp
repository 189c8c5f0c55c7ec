// The library names the Windows loader treats as the system's own.
#include "core/deps/system_names.h"

#include <algorithm>
#include <array>

namespace torvane {
namespace {

constexpr std::string_view kSystemNames[] = {
#include "core/deps/system_names.inc"
};

// Sorted, lower case.
constexpr std::array<std::string_view, 33> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",
    "difxapi.dll",  "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll",    "msvcrt.dll",   "normaliz.dll", "nsi.dll",
    "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",    "rpcrt4.dll",
    "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll",  "wow64.dll",    "wow64cpu.dll", "wow64win.dll",
    "wowarmhw.dll", "ws2_32.dll",   "xtajit.dll"};
static_assert(std::is_sorted(kKnownDlls.begin(), kKnownDlls.end()));
static_assert(std::is_sorted(std::begin(kSystemNames), std::end(kSystemNames)));

template <typename List>
bool Contains(const List& list, std::string_view name) {
  return std::binary_search(std::begin(list), std::end(list), name);
}

}  // namespace

std::string LoaderName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A name without a dot gets the default extension; one that ends in a dot
  // asks for no extension at all.
  if (lower.find('.') == std::string::npos) {
    lower += ".dll";
  } else if (lower.back() == '.') {
    lower.pop_back();
  }
  return lower;
}

bool IsApiSetName(std::string_view lower) {
  return lower.starts_with("api-ms-win-") || lower.starts_with("ext-ms-win-");
}

bool IsKnownDll(std::string_view lower) { return Contains(kKnownDlls, lower); }

bool IsSystemLibraryName(std::string_view lower) {
  return Contains(kSystemNames, lower) || IsKnownDll(lower);
}

}  // namespace torvane
