// The export's text file read back into a workbook: the copy a spreadsheet that
// cannot be told the text file's encoding is given to show.
#pragma once

#include <string>

namespace torvane {

// Writes the workbook of the text export at `text_path` (as BuildExportText and
// ToGb18030 made it) to `workbook_path`: the same folder and time lines, headers
// and rows, each text a text cell and the times date-time cells, as the 导出
// workbook has them. Throws ExportError when the file cannot be read or the
// workbook written.
void WorkbookFromTextExport(const std::string& text_path, const std::string& workbook_path);

}  // namespace torvane
