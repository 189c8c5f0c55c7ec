// The export's text file: the result table as tab-separated lines in GB18030.
#include "core/export/export_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/export/export_write.h"
#include "core/text/utf8.h"

namespace torvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// The text in another encoding; each byte that starts no valid sequence here
// becomes `stray`.
std::string Convert(const char* to, const char* from, std::string_view text, std::string_view stray) {
  Converter converter(to, from);
  if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
    throw ExportError(std::string("No GB18030 converter: ") + std::strerror(errno));
  }
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  char buffer[4096];
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t result = iconv(converter.get(), &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (result != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: a byte that starts no valid sequence here.
    out += stray;
    ++in;
    --in_left;
  }
  return out;
}

}  // namespace

// Linux allows tabs and line breaks in names; written as they stand they would
// split a row or shift its fields.
void AppendCellText(std::string& out, std::string_view text) {
  for (char c : text) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

std::string FormatDateTime(const LocalTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

LocalTime NowLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string BuildExportText(const ResultTable& table, std::string_view folder,
                            const LocalTime& now) {
  std::string out;
  out += "所在目录：";
  AppendCellText(out, folder);
  out += kLineEnd;
  out += "导出时间：" + FormatDateTime(now);
  out += kLineEnd;
  out += kLineEnd;
  for (int row = 0; row < table.RowCount(); ++row) {
    for (int col = 1; col < table.ColCount(); ++col) {
      AppendCellText(out, table.Cell(col, row));
      out += '\t';
    }
    out += kLineEnd;
  }
  out += kLineEnd;
  return out;
}

std::string ToGb18030(std::string_view utf8) { return Convert("GB18030", "UTF-8", utf8, "?"); }

std::string FromGb18030(std::string_view gb18030) {
  return Convert("UTF-8", "GB18030", gb18030, kReplacementCharacter);
}

}  // namespace torvane
