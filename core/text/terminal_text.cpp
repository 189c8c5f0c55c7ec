// Names as a terminal may show them.
#include "core/text/terminal_text.h"

#include "core/text/utf8.h"

namespace torvane {

std::string ForTerminal(std::string_view text) {
  return RewriteUtf8(text, "?", [](char32_t code) -> std::optional<std::string_view> {
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    if (control) return "?";
    return std::nullopt;
  });
}

}  // namespace torvane
