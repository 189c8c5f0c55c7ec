// Names as a terminal may show them.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

// Every control character (C0, DEL, C1) and every byte that is not part of valid
// UTF-8 becomes "?", as ls shows such names: a file name must not be able to move
// the cursor, rewrite earlier lines or retitle the terminal.
std::string ForTerminal(std::string_view text);

}  // namespace torvane
