// Decoding UTF-8 one sequence at a time.
#include "core/text/utf8.h"

namespace torvane {

// Decodes one sequence from the front of a view; the validity check and the rewriting both loop
// over this decoder, dropping the length it returns. A length of 0 ends the check, while the
// rewriting drops one byte and tries again, so both loops finish.
size_t Utf8Sequence(std::string_view text, char32_t& code) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // The lead byte alone does not rule out every overlong form: E0 80 80 decodes to 0, below the
  // 0x800 a three-byte sequence must reach.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(text, code);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string RewriteUtf8(std::string_view text, std::string_view invalid, CharacterPolicy policy) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(text, code);
    if (length == 0) {
      out += invalid;
      // Only one byte goes, so a valid character right behind a broken sequence survives: E2 82 41
      // gives two replacements, then "A".
      text.remove_prefix(1);
      continue;
    }
    const std::optional<std::string_view> instead = policy ? policy(code) : std::nullopt;
    out.append(instead ? *instead : text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

std::string ValidUtf8(std::string_view text) { return RewriteUtf8(text, kReplacementCharacter); }

}  // namespace torvane
