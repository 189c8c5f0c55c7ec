// The export's text file read back into a workbook, for a spreadsheet that cannot
// be told the text file's encoding.
#include "core/export/text_copy.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string_view>

#include "core/export/export_text.h"
#include "core/export/export_workbook.h"
#include "core/export/export_write.h"

namespace torvane {
namespace {

constexpr std::string_view kFolderLine = "所在目录：";
constexpr std::string_view kTimeLine = "导出时间：";
// The folder line, the time line, an empty line and the headers come before the rows.
constexpr int kLinesAboveRows = 4;

// One line of the file in UTF-8, without its CR LF; false at the end.
bool ReadLine(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = FromGb18030(line);
  return true;
}

std::string After(const std::string& line, std::string_view prefix) {
  return line.starts_with(prefix) ? line.substr(prefix.size()) : line;
}

// The rows of the file, read from it again at each visit: a large tree's export
// is not held in memory.
class TextExportRows final : public WorkbookRows {
 public:
  explicit TextExportRows(std::string path) : path_(std::move(path)) {}

  void ForEach(const Visit& visit) const override {
    std::ifstream in(path_, std::ios::binary);
    std::string line;
    for (int skip = 0; skip < kLinesAboveRows && ReadLine(in, line); ++skip) {
    }
    std::array<std::string, 7> cells;
    static const std::string kNone;
    while (ReadLine(in, line)) {
      // Seven fields, each ended by a tab; the table's empty rows after the files have no name.
      size_t start = 0;
      for (std::string& cell : cells) {
        const size_t tab = line.find('\t', start);
        cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        start = tab == std::string::npos ? line.size() : tab + 1;
      }
      if (cells[0].empty()) continue;
      if (!visit(cells, kNone)) return;
    }
  }
  bool HasDetails() const override { return false; }

 private:
  std::string path_;
};

}  // namespace

void WorkbookFromTextExport(const std::string& text_path, const std::string& workbook_path) {
  std::ifstream in(text_path, std::ios::binary);
  if (!in) throw ExportError(text_path, errno != 0 ? errno : ENOENT);
  std::string folder_line, time_line;
  if (!ReadLine(in, folder_line) || !ReadLine(in, time_line)) {
    throw ExportError(text_path, errno != 0 ? errno : EINVAL);
  }
  const std::optional<DateTime> now = ParseTimeText(After(time_line, kTimeLine));
  WriteWorkbook(workbook_path, TextExportRows(text_path), After(folder_line, kFolderLine),
                now.value_or(DateTime{}));
}

}  // namespace torvane
