#pragma once
// UTF-8 <-> UTF-16 for the Windows layer. Kept free of <windows.h> so that the rules can be
// checked on their own.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/mediatype_source.h"  // Utf16ToUtf8 of UTF-16 units

namespace srv::platform {

// Strict UTF-8 to UTF-16: overlong forms, encoded surrogates, code points above U+10FFFF and
// cut-off sequences all fail. A lenient decoder would map several byte strings to one wide
// name, so a request could reach a file under a spelling that is not its name.
inline bool Utf8ToUtf16(std::string_view in, std::wstring& out) {
  static_assert(sizeof(wchar_t) == 2, "Windows wide characters are UTF-16 units");
  out.clear();
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (in.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += len;
  }
  return true;
}

// A name or message from the system as UTF-8. Such texts hold no NUL units.
inline std::string Utf16ToUtf8(std::wstring_view in) {
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(in.data()), in.size());
}

}  // namespace srv::platform
