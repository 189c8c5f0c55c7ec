// The workbook writer (libxlsxwriter, which brings OpenSSL with it) lives in
// the private module torvane-xlsx.so (see core/io/private_module.h), loaded
// the first time a workbook is written: its functions, as the module gives them.
#pragma once

#include <xlsxwriter.h>

#include <cstdint>
#include <string>

namespace torvane {

struct XlsxLibrary {
  // Both sides are built from this file at once; the size catches a module
  // left from another build.
  uint32_t size = sizeof(XlsxLibrary);
  decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::lxw_workbook_free) lxw_workbook_free = nullptr;
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::format_set_num_format) format_set_num_format = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
  decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
  decltype(&::worksheet_write_rich_string) worksheet_write_rich_string = nullptr;
  decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
  decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
  decltype(&::worksheet_autofilter) worksheet_autofilter = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;
};

// The module's functions, loaded once; null when it cannot be, with `error` saying why.
const XlsxLibrary* Xlsx(std::string& error);

}  // namespace torvane

// The module's one exported symbol.
extern "C" const torvane::XlsxLibrary* torvane_xlsx_library();
