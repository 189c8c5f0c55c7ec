// Names as a terminal, the window and the workbook may show them.
#include "core/text/terminal_text.h"

#include <cstdio>
#include <string>
#include <unordered_map>

#include "core/text/utf8.h"

namespace torvane {

// Holds the one test for code points that may not reach a view unchanged, and two renderings built
// on it. Both pass RewriteUtf8 a policy that returns replacement text, or nullopt to keep the
// character.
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

namespace {

// "<U+202E>": the escape of each character IsHiddenInName holds, made once.
std::string_view EscapeOf(char32_t code) {
  // Static because the returned views point into these strings, which must outlive the call.
  static const std::unordered_map<char32_t, std::string> escapes = [] {
    std::unordered_map<char32_t, std::string> table;
    // The bound is the highest code point IsHiddenInName accepts; a higher one added there needs a
    // higher bound here, or at() throws for it.
    for (char32_t c = 0; c <= 0x2069; ++c) {
      if (!IsHiddenInName(c)) continue;
      char escape[16];
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(c));
      table.emplace(c, escape);
    }
    return table;
  }();
  return escapes.at(code);
}

}  // namespace

std::string VisibleName(std::string_view text) {
  return RewriteUtf8(text, kReplacementCharacter, [](char32_t code) -> std::optional<std::string_view> {
    if (IsHiddenInName(code)) return EscapeOf(code);
    return std::nullopt;
  });
}

}  // namespace torvane
