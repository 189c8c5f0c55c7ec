// Names as a terminal, the window and the workbook may show them.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

// Characters a name must not carry into a view as they are: the controls (C0,
// DEL, C1: they move a terminal's cursor, break a line, or vanish), the line
// and paragraph separators, and the characters that only steer the direction
// of text (Unicode's Bidi_Control: U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), with which "rtl\u202Elld.exe" shows as "rtllld.exe"
// reversed, an .exe made to look like a library.
bool IsHiddenInName(char32_t code);

// Every character IsHiddenInName names, and every byte that is not part of
// valid UTF-8, becomes "?", as ls shows such names: a file name must not be able
// to move the cursor, rewrite earlier lines, retitle the terminal or turn
// round the rest of its line.
std::string ForTerminal(std::string_view text);

// The name as the window and the workbook show it: every character
// IsHiddenInName names written as "<U+202E>" (the code point, four or more
// hexadecimal digits), so that what the name holds can be seen and told apart;
// bytes that are not valid UTF-8 become U+FFFD. Everything else stays.
std::string VisibleName(std::string_view text);

}  // namespace torvane
