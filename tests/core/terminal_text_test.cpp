// Names shown on a terminal cannot carry control sequences.
#include <gtest/gtest.h>

#include "core/text/terminal_text.h"

namespace torvane {
namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(ForTerminal(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace torvane
