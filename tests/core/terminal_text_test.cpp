// Names shown on a terminal cannot carry control sequences.
#include <gtest/gtest.h>

#include "core/text/terminal_text.h"

namespace torvane {
namespace {

// Runs two ways of making a file name harmless to show against tables of input and expected
// output. ForTerminal puts a question mark in place of what it will not print, while VisibleName
// keeps the information by writing the code point out. The tables share several inputs, so the two
// results can be compared: the same right-to-left override gives "rtl?lld.exe" in one and
// "rtl<U+202E>lld.exe" in the other.
TEST(ForTerminal, ControlsAndBrokenBytesBecomeQuestionMarks) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain and Chinese kept", "工具 v2.exe", "工具 v2.exe"},
      {"escape sequence", "a\x1b]0;title\x07.dll", "a?]0;title?.dll"},
      {"DEL", "a\x7f.dll", "a?.dll"},
      {"C1 as UTF-8 (CSI)", "a\xc2\x9b" "2J.dll", "a?2J.dll"},
      {"C1 as a lone byte", "a\x9b" "2J.dll", "a?2J.dll"},
      {"not UTF-8", "\xff\xfe.dll", "??.dll"},
      {"overlong slash", "\xc0\xaf.dll", "??.dll"},
      {"cut sequence at the end", "a\xe5\xb7", "a??"},
      {"emoji kept", "\xf0\x9f\x98\x80.dll", "\xf0\x9f\x98\x80.dll"},
      {"right-to-left override", "rtl\u202Elld.exe", "rtl?lld.exe"},
      {"isolates and marks", "a\u2067b\u2069\u200F\u061C.dll", "a?b???.dll"},
      {"line separator", "new\u2028line", "new?line"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForTerminal(c.in), c.out) << c.name;
}

// The window and the workbook show what the name holds, each hidden character
// by its code point; what surrounds it stays as it is.
TEST(VisibleName, HiddenCharactersShownByTheirCodePoint) {
  // A stray byte has no code point to show, so FF becomes U+FFFD instead.
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain and Chinese kept", "工具 v2.exe", "工具 v2.exe"},
      {"right-to-left override disguising an .exe", "rtl\u202Elld.exe", "rtl<U+202E>lld.exe"},
      {"every direction control", "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
       "<U+202A><U+202B><U+202C><U+202D><U+2066><U+2067><U+2068><U+2069><U+200E><U+200F><U+061C>"},
      {"line breaks", "new\nline\r\n.dll", "new<U+000A>line<U+000D><U+000A>.dll"},
      {"line and paragraph separators", "a\u2028b\u2029", "a<U+2028>b<U+2029>"},
      {"tab, escape, DEL and C1", "a\tb\x1b\x7f\xc2\x85", "a<U+0009>b<U+001B><U+007F><U+0085>"},
      {"bytes that are not UTF-8", "bad\xff.dll", "bad\uFFFD.dll"},
      {"zero-width joiner in an emoji kept", "\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
      {"Arabic and Hebrew letters kept", "\u0645\u05D0.dll", "\u0645\u05D0.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleName(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace torvane
