// The export as an Excel workbook: the result table on one sheet, with real times and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/export/export_write.h"
#include "core/scan/result_table.h"
#include "core/text/detail_texts.h"

namespace torvane {

inline constexpr std::string_view kWorkbookSheet = "文件信息";
inline constexpr std::string_view kByteCountHeader = "字节数";
inline constexpr std::string_view kDetailsHeader = "详细信息";

// The text as valid UTF-8 that XML can hold: tabs and line breaks become blanks as
// in the text file, and every byte that is not part of valid UTF-8, like the
// characters XML forbids, becomes U+FFFD, as the window shows it.
std::string WorkbookText(std::string_view text);

// "2026-12-15 09:05:07" back into its fields; nothing for any other text.
std::optional<DateTime> ParseTimeText(std::string_view text);

// The exact byte count at the end of a size text, "15.00 KB (15360)"; nothing
// when the text does not end in one.
std::optional<uint64_t> ParseByteCount(std::string_view size_text);

// The workbook's bytes. Sheet 文件信息: the folder line, the export time line, an
// empty row, the seven headers and 字节数 (bold, frozen, with an auto-filter), then
// one row per scanned file. Texts are always text cells, the two times date-time
// cells, the byte count a number. Throws ExportError when the library fails.
// `details`, when not empty, holds each table row's machine details text (by
// table row number; rows past its end have none) for a 详细信息 column after
// 字节数: the table itself has no room for them.
std::string BuildWorkbook(const ResultTable& table, std::string_view folder, const DateTime& now,
                          std::span<const std::string> details = {});

// BuildWorkbook written over the path as the text file is. Throws ExportError.
void WriteWorkbook(const std::string& path, const ResultTable& table, std::string_view folder,
                   const DateTime& now, Overwrite overwrite = Overwrite::kYes,
                   std::span<const std::string> details = {});

}  // namespace torvane
