// Names as a terminal may show them.
#include "core/text/terminal_text.h"

#include "core/text/utf8.h"

namespace torvane {

std::string ForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(text, code);
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    if (length == 0 || control) {
      out += '?';
      text.remove_prefix(length == 0 ? 1 : length);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace torvane
