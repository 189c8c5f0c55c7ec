// Names as a terminal, the window and the workbook may show them.
#include "core/text/terminal_text.h"

#include <cstdio>

#include "core/text/utf8.h"

namespace torvane {

bool IsHiddenInName(char32_t code) {
  const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
  const bool separator = code == 0x2028 || code == 0x2029;
  const bool bidi = code == 0x061C || code == 0x200E || code == 0x200F ||
                    (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
  return control || separator || bidi;
}

std::string ForTerminal(std::string_view text) {
  return RewriteUtf8(text, "?", [](char32_t code) -> std::optional<std::string_view> {
    if (IsHiddenInName(code)) return "?";
    return std::nullopt;
  });
}

std::string VisibleName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(text, code);
    if (length == 0) {
      out += kReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    if (IsHiddenInName(code)) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(code));
      out += escape;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace torvane
