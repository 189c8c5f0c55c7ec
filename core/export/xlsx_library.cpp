// Loads torvane-xlsx.so on first use.
#include "core/export/xlsx_library.h"

#include "core/io/private_module.h"

namespace torvane {

const XlsxLibrary* Xlsx(std::string& error) {
  struct Loaded {
    const XlsxLibrary* library = nullptr;
    std::string error;
  };
  static const Loaded loaded = [] {
    Loaded l;
    const auto* library =
        static_cast<const XlsxLibrary*>(OpenModule("torvane-xlsx.so", "torvane_xlsx_library", l.error));
    if (library != nullptr && library->size != sizeof(XlsxLibrary)) {
      l.error = "torvane-xlsx.so is from another build of torvane";
    } else {
      l.library = library;
    }
    return l;
  }();
  if (loaded.library == nullptr) error = loaded.error;
  return loaded.library;
}

}  // namespace torvane
