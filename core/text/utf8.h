// Decoding UTF-8 one sequence at a time, for texts that may hold any bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The length of the valid UTF-8 sequence at the start of `text` (which must not
// be empty), with its code point in `code`; 0 for a byte that starts none.
// Overlong forms, surrogates and values past U+10FFFF are not valid.
size_t Utf8Sequence(std::string_view text, char32_t& code);

// Whether the bytes are valid UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// What becomes of one valid character when a text is rewritten: nothing, and it
// stays as it stands, or the text written in its place.
using CharacterPolicy = std::optional<std::string_view> (*)(char32_t code);

// The text decoded once, each byte that starts no valid sequence written as
// `invalid` and each valid character as `policy` has it (all kept without one).
std::string RewriteUtf8(std::string_view text, std::string_view invalid,
                        CharacterPolicy policy = nullptr);

// The text as valid UTF-8: each byte that is not part of a valid sequence becomes
// U+FFFD; everything else, control characters included, stays.
std::string ValidUtf8(std::string_view text);

}  // namespace torvane
