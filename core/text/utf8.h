// Decoding UTF-8 one sequence at a time, for texts that may hold any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane {

// The length of the valid UTF-8 sequence at the start of `text` (which must not
// be empty), with its code point in `code`; 0 for a byte that starts none.
// Overlong forms, surrogates and values past U+10FFFF are not valid.
size_t Utf8Sequence(std::string_view text, char32_t& code);

// Whether the bytes are valid UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

// The text as valid UTF-8: each byte that is not part of a valid sequence becomes
// U+FFFD; everything else, control characters included, stays.
std::string ValidUtf8(std::string_view text);

}  // namespace torvane
