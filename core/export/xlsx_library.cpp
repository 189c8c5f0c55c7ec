// Loads torvane-xlsx.so on first use.
#include "core/export/xlsx_library.h"

#include "core/io/private_module.h"

namespace torvane {

const XlsxLibrary* Xlsx(std::string& error) {
  return OpenModuleTable<XlsxLibrary>("torvane-xlsx.so", "torvane_xlsx_library", error);
}

}  // namespace torvane
