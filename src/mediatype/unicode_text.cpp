/*
 * Decodes UTF-8 and, on top of that, lower-cases text and finds or trims Unicode white space for
 * the media-type code. DecodeUtf8 is the one decoder: LowerCase, UnicodeSpaceAt and both trim
 * functions go through it. A byte it rejects is never an error; it is kept or skipped as a single
 * byte.
 */
#include "mediatype/unicode_text.h"

#include "mediatype/unicode_lower.h"
#include "platform/utf8.h"

namespace srv {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool IsUnicodeSpace(char32_t c) {
  // clang-format off
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
  // clang-format on
}

}  // namespace

bool DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
    return true;
  }
  std::size_t need;
  char32_t min;
  char32_t value;
  // 0xC0 and 0xC1 are left out because they only start overlong two-byte forms; lead bytes above
  // 0xF4 would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    min = 0x80;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    min = 0x800;
    value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    min = 0x10000;
    value = b0 & 0x07;
  } else {
    return false;
  }
  // There must be `need` bytes after s[i]: a lone 0xC3 as the last byte gives size - i = 1, not
  // more than 1, so it fails.
  if (s.size() - i <= need) return false;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return false;
    value = (value << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  cp = value;
  len = need + 1;
  return true;
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string LowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (IsAscii(s)) {
    for (const char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return out;
  }
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (DecodeUtf8(s, i, cp, len)) {
      platform::AppendUtf8(out, SimpleLowerCase(cp));
      i += len;
    } else {
      // The invalid byte is copied unchanged, so lowering never drops or alters bytes it cannot
      // decode.
      out += s[i];
      ++i;
    }
  }
  return out;
}

std::size_t UnicodeSpaceAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  char32_t cp;
  std::size_t len;
  if (!DecodeUtf8(s, i, cp, len) || !IsUnicodeSpace(cp)) return 0;
  return len;
}

std::size_t UnicodeSpaceBefore(std::string_view s) {
  // Back up over continuation bytes to the lead byte of the last character (a white-space
  // character is at most three bytes long) and decode from there; it must end exactly at
  // the end of s.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::size_t start = s.size() - len;
    if (IsContinuation(static_cast<unsigned char>(s[start]))) continue;
    return UnicodeSpaceAt(s, start) == len ? len : 0;
  }
  return 0;
}

std::string_view TrimLeftUnicodeSpace(std::string_view s) {
  std::size_t i = 0;
  while (std::size_t n = UnicodeSpaceAt(s, i)) i += n;
  return s.substr(i);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  s = TrimLeftUnicodeSpace(s);
  while (std::size_t n = UnicodeSpaceBefore(s)) s.remove_suffix(n);
  return s;
}

}  // namespace srv
