// The rows of torvane-scan in the forms scripts read: tab-separated, CSV, JSON lines.
#include "cli/row_output.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/identity_fields.h"
#include "core/text/detail_texts.h"
#include "core/export/export_file.h"
#include "core/pe/image_kind.h"
#include "core/scan/result_table.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"

namespace torvane {
namespace {

using Json = nlohmann::ordered_json;

// The order is shared with DetailCells, which fills the same six positions, and JsonRow uses these
// texts as keys too. JsonRow passes data() as a C string, which works because each view covers a
// whole string literal with its ending zero.
constexpr std::array<std::string_view, 6> kDetailHeaders = {"machine", "format", "subsystem",
                                                            "dotnet",  "dll",    "details"};

// The detail fields of a row as texts, all empty for a file that was not parsed.
std::array<std::string, 6> DetailCells(const FileRow& row) {
  // An empty details text stands for a file that was not parsed; callers then see six empty cells
  // and never a "no" for dll that nobody determined.
  std::string text = DetailsText(row);
  if (text.empty()) return {};
  return {MachineName(row.details), std::string(FormatName(row.details.format)),
          SubsystemName(row.details.subsystem), std::string(DotNetName(row.details.dotnet)),
          row.details.is_dll ? "yes" : "no", std::move(text)};
}

// Quotes only where a comma, quote, CR or LF would break the field, and doubles the quotes inside:
// a"b,c becomes "a""b,c". An empty field stays empty, without quotes.
void AppendCsvField(std::string& line, const std::string& valid) {
  if (valid.find_first_of(",\"\r\n") == std::string::npos) {
    line += valid;
    return;
  }
  line += '"';
  for (char c : valid) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

Json OrNull(std::string text) { return text.empty() ? Json(nullptr) : Json(std::move(text)); }

// Two lowercase digits for each byte. The cast to unsigned char matters where char is signed: byte
// 0xE9 would otherwise be negative and index before kDigits; with it, the shift gives 14 and the
// mask 9, so "e9".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// "util.dll (own-folder, util.dll, x64)": one import for csv.
std::string ImportField(const ImportResolution& import) {
  // A static import is the ordinary case and its kind is left out; other kinds are named first
  // inside the parentheses. The path and the machine appear only when they are known.
  std::string text = import.name + " (";
  if (import.kind != ImportKind::kStatic) {
    text += ImportKindName(import.kind);
    text += ", ";
  }
  text += FoundName(import.found);
  if (!import.path.empty()) text += ", " + import.path;
  if (import.machine != Machine::kNone) {
    MachineDetails details;
    details.machine = import.machine;
    text += ", " + MachineName(details);
  }
  return text + ")";
}

// Joins the text of each item with "; " and gives an empty string for an empty list. The function
// is a parameter so that imports, ready-made lines and load problems can share it.
template <typename List, typename Text>
std::string Joined(const List& list, Text text) {
  std::string joined;
  for (const auto& item : list) {
    if (!joined.empty()) joined += "; ";
    joined += text(item);
  }
  return joined;
}

Json ImportJson(const ImportResolution& import) {
  Json j;
  j["name"] = ValidUtf8(import.name);
  j["kind"] = ImportKindName(import.kind);
  j["found"] = FoundName(import.found);
  j["path"] = import.path.empty() ? Json(nullptr) : Json(ValidUtf8(import.path));
  MachineDetails details;
  details.machine = import.machine;
  j["machine"] = import.machine == Machine::kNone ? Json(nullptr) : Json(MachineName(details));
  j["functions"] = import.functions;
  return j;
}

Json ProblemJson(const LoadProblem& problem) {
  Json j;
  j["kind"] = ProblemKindName(problem.kind);
  j["failure"] = problem.IsFailure();
  j["library"] = problem.library.empty() ? Json(nullptr) : Json(ValidUtf8(problem.library));
  // Starts as an explicit array, because a default Json is null and an empty chain would then be
  // written as null instead of [].
  Json via = Json::array();
  for (const std::string& name : problem.via) via.push_back(ValidUtf8(name));
  j["via"] = std::move(via);
  // The keys function, ordinal and more exist only where they apply, so a reader has to test for
  // them; library is always there and may be null.
  if (problem.kind == ProblemKind::kMissingFunction) j["function"] = ValidUtf8(problem.function);
  if (problem.kind == ProblemKind::kMissingOrdinal) j["ordinal"] = problem.ordinal;
  if (problem.more != 0) j["more"] = problem.more;
  j["delay_load"] = problem.delay_load;
  j["text"] = ValidUtf8(ProblemText(problem));
  j["message"] = ValidUtf8(ProblemLine(problem));
  return j;
}

// Puts the value at its dotted path, making the objects on the way.
void PutAt(Json& j, std::string_view path, Json value) {
  // For "file.pe.company" the loop steps into "file", then "pe", and leaves "company" as the last
  // key. operator[] creates a missing object but keeps one already there, so fields with a common
  // prefix gather in one object. A path must not run through a key that already holds a plain
  // value: the library throws for that.
  Json* at = &j;
  for (size_t dot; (dot = path.find('.')) != std::string_view::npos; path.remove_prefix(dot + 1)) {
    at = &(*at)[std::string(path.substr(0, dot))];
  }
  (*at)[std::string(path)] = std::move(value);
}

Json FieldJson(const FieldValue& value) {
  switch (value.type) {
    case FieldValue::Type::kNull: return nullptr;
    case FieldValue::Type::kText: return ValidUtf8(value.text);
    case FieldValue::Type::kBool: return value.flag;
  }
  return nullptr;
}

}  // namespace

// The apostrophe is put before any csv quoting, so it ends up inside the quotes: =1,2 becomes
// '=1,2 here and "'=1,2" in the line. Only the first character is looked at, and an empty field is
// returned unchanged.
std::string FormulaAsText(std::string_view field) {
  if (field.empty() || std::string_view("=+-@\t\r'").find(field.front()) == std::string_view::npos) {
    return std::string(field);
  }
  std::string quoted;
  quoted.reserve(field.size() + 1);
  quoted += '\'';
  quoted += field;
  return quoted;
}

std::optional<OutputFormat> ParseOutputFormat(std::string_view text) {
  if (text == "tsv") return OutputFormat::kTsv;
  if (text == "csv") return OutputFormat::kCsv;
  if (text == "json") return OutputFormat::kJson;
  return std::nullopt;
}

// Shifts the seconds by eight hours and breaks the result up as UTC, so 0 gives
// 1970-01-01T08:00:00+08:00. The limit is tested before the addition because signed overflow is
// undefined; the year is tested afterwards, since the shift can move a time into the next year.
std::optional<std::string> IsoTime(int64_t seconds_since_epoch) {
  constexpr int64_t kShift = 8 * 3600;
  if (seconds_since_epoch > INT64_MAX - kShift) return std::nullopt;
  const DateTime t = BreakUtc(seconds_since_epoch + kShift);
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+08:00", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

std::string JsonRow(const FileRow& row, const LoadCells* load, std::string_view folder) {
  Json j;
  // Names are bytes: one that is not UTF-8 shows U+FFFD in "name" and keeps its
  // exact bytes in "name_hex".
  j["name"] = ValidUtf8(row.name);
  if (!IsValidUtf8(row.name)) j["name_hex"] = Hex(row.name);
  j["kind"] = row.kind == kKind32       ? Json("32")
              : row.kind == kKind64     ? Json("64")
              : row.kind == kKindUnknown ? Json("unknown")
                                         : Json(nullptr);
  j["version"] = OrNull(row.version);
  // Writes two keys for each time. A time whose year does not fit the text form has null as text
  // but keeps its number under the "_seconds" key.
  const auto time = [&j](const char* key, bool has, int64_t seconds) {
    const auto iso = has ? IsoTime(seconds) : std::nullopt;
    j[key] = iso ? Json(*iso) : Json(nullptr);
    j[std::string(key) + "_seconds"] = has ? Json(seconds) : Json(nullptr);
  };
  time("created", row.has_created, row.created_seconds);
  time("modified", row.has_modified, row.modified_seconds);
  j["size"] = row.has_size ? Json(row.size_bytes) : Json(nullptr);
  const auto cells = DetailCells(row);
  for (size_t i = 0; i < kDetailHeaders.size(); ++i) {
    const char* key = kDetailHeaders[i].data();
    if (kDetailHeaders[i] == "dll") {
      // Tests the cell and not is_dll, so that a file that was not parsed gives null instead of
      // false.
      j[key] = cells[i].empty() ? Json(nullptr) : Json(row.details.is_dll);
    } else {
      j[key] = OrNull(cells[i]);
    }
  }
  j["problem"] = OrNull(row.problem);
  // The common schema's own names for what the row already says, so that a
  // fleet tool needs no mapping of ours.
  Json file;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name;
  // "sub/x.dll" gives "x.dll".
  file["name"] = ValidUtf8(row.name.substr(row.name.rfind('/') + 1));
  if (!folder.empty()) file["path"] = ValidUtf8(std::string(folder) + "/" + row.name);
  file["size"] = row.has_size ? Json(row.size_bytes) : Json(nullptr);
  const auto iso_time = [](bool has, int64_t seconds) {
    const auto iso = has ? IsoTime(seconds) : std::nullopt;
    return iso ? Json(*iso) : Json(nullptr);
  };
  file["created"] = iso_time(row.has_created, row.created_seconds);
  file["mtime"] = iso_time(row.has_modified, row.modified_seconds);
  if (!row.version.empty()) file["pe"]["file_version"] = row.version;
  if (row.details.machine != Machine::kNone) file["pe"]["architecture"] = MachineName(row.details);
  // Has to come before the PutAt loop: the identity fields are added inside this object, and
  // assigning it afterwards would throw them away.
  j["file"] = std::move(file);
  const auto values = IdentityValues(row);
  for (size_t i = 0; i < kIdentityFields.size(); ++i) PutAt(j, kIdentityFields[i].json, FieldJson(values[i]));
  if (load != nullptr) {
    Json imports = Json::array(), problems = Json::array();
    for (const ImportResolution& import : load->imports) imports.push_back(ImportJson(import));
    for (const LoadProblem& problem : load->result.problems) problems.push_back(ProblemJson(problem));
    // Three cases stay distinct: no "imports" key when no load check was passed in, null when this
    // file was not checked, and an array, perhaps empty, when it was.
    j["imports"] = load->result.checked ? std::move(imports) : Json(nullptr);
    j["load_problems"] = std::move(problems);
  }
  // Indent -1 keeps the object on one line and false leaves non-ASCII characters unescaped. Some
  // texts, such as the version, go in without ValidUtf8; the replace handler turns bad bytes in
  // them into U+FFFD where the default handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string RowFormatter::Header() const {
  if (format_ == OutputFormat::kJson) return {};
  std::string line;
  const char separator = format_ == OutputFormat::kCsv ? ',' : '\t';
  bool first = true;
  const auto add = [&](std::string_view text) {
    if (!first) line += separator;
    first = false;
    line += text;
  };
  for (std::string_view header : kColumnHeaders) add(header);
  if (style_.details) {
    for (std::string_view header : kDetailHeaders) add(header);
    for (const IdentityField& field : kIdentityFields) add(field.column);
  }
  // These two conditions and the column order must match those in Row, or the headers no longer
  // stand above their values.
  if (style_.deps && (style_.details || format_ == OutputFormat::kCsv)) add("imports");
  if (style_.deps && format_ == OutputFormat::kCsv) add("load_problems");
  return line;
}

std::string RowFormatter::Row(const FileRow& row, const LoadCells* load) const {
  if (format_ == OutputFormat::kJson) {
    const std::string json = JsonRow(row, style_.deps ? load : nullptr, style_.folder);
    // Escapes hold tabs and line breaks; what is left for the terminal to see is
    // a C1 control or a stray byte.
    return style_.terminal ? ForTerminal(json) : json;
  }
  // Views into the row and the load cells, in the order of kColumnHeaders. Without a load check
  // the seventh field is empty but still written, so that the column count does not change.
  const std::string_view fields[] = {row.name,     row.kind, row.version, row.created,
                                     row.modified, row.size,
                                     load != nullptr ? std::string_view(load->attribute) : std::string_view()};
  std::array<std::string, 6> details;
  if (style_.details) details = DetailCells(row);
  std::string line;
  // A flag and not a test for an empty line: if the first field is empty, the second still needs
  // its separator.
  bool first = true;
  const auto add = [&](std::string_view text) {
    if (format_ == OutputFormat::kCsv) {
      if (!first) line += ',';
      // The order counts: bytes are cleaned first, then a formula is marked, and quoting comes
      // last so that it covers the final text.
      std::string field = style_.terminal ? ForTerminal(text) : ValidUtf8(text);
      AppendCsvField(line, style_.formulas_as_text ? FormulaAsText(field) : field);
    } else {
      if (!first) line += '\t';
      if (style_.terminal) {
        std::string cell;
        AppendCellText(cell, text);
        line += ForTerminal(cell);
      } else {
        AppendCellText(line, text);
      }
    }
    first = false;
  };
  for (std::string_view field : fields) add(field);
  if (style_.details) {
    for (const std::string& field : details) add(field);
    for (const FieldValue& value : IdentityValues(row)) add(value.Text());
  }
  if (style_.deps && (style_.details || format_ == OutputFormat::kCsv)) {
    // A row without load cells still adds an empty field here, which keeps the columns aligned
    // with the header. Csv builds its texts from the imports, tsv takes the prepared import_lines.
    add(load == nullptr ? std::string()
        : format_ == OutputFormat::kCsv
            ? Joined(load->imports, ImportField)
            : Joined(load->import_lines, [](const std::string& text) { return text; }));
  }
  if (style_.deps && format_ == OutputFormat::kCsv) {
    add(load == nullptr ? std::string() : Joined(load->result.problems, ProblemLine));
  }
  return line;
}

}  // namespace torvane
