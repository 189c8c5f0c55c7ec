// The export's text file: the result table as tab-separated lines in GB18030.
#pragma once

#include <string>
#include <string_view>

#include "core/scan/result_table.h"
#include "core/text/detail_texts.h"

namespace torvane {

// The machine's own time, for the export's time line and the proposed name.
using LocalTime = DateTime;

LocalTime NowLocal();

// The export's time line text: "2026-12-15 09:05:07".
std::string FormatDateTime(const LocalTime& t);

// The whole file as UTF-8 text with CR LF line ends. Tabs and line breaks inside
// texts become blanks so that every row keeps its place and its fields.
std::string BuildExportText(const ResultTable& table, std::string_view folder,
                            const LocalTime& now);

// Appends a cell's text with tabs and line breaks turned into blanks.
void AppendCellText(std::string& out, std::string_view text);

// UTF-8 to GB18030, which is GBK wherever GBK has the character and encodes every
// other one too. Each byte that is not part of valid UTF-8 becomes "?". Throws
// ExportError when the system has no such converter.
std::string ToGb18030(std::string_view utf8);
// Back again, for a file read back; a byte that is not GB18030 becomes U+FFFD.
std::string FromGb18030(std::string_view gb18030);

}  // namespace torvane
