#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace srv::platform {

// Where the system's extension-to-media-type rows come from: the registry's
// HKEY_CLASSES_ROOT on Windows, /etc/mime.types elsewhere. The interface mirrors what the
// registry offers (list the subkey names, then read one named value of one subkey) so that
// the table's fill rules apply unchanged to every source, and tests can inject a fake one.
class MediaTypeSource {
 public:
  enum class ValueKind {
    kCannotOpen,    // the subkey could not be opened
    kMissing,       // no "Content Type" value, or it could not be read
    kString,        // REG_SZ
    kExpandString,  // REG_EXPAND_SZ (its text is used as stored, unexpanded)
    kOtherType,     // any other value type
  };

  struct ContentType {
    ValueKind kind = ValueKind::kMissing;
    // The value's text in UTF-8; meaningful for kString and kExpandString only.
    std::string text;
  };

  virtual ~MediaTypeSource() = default;

  // Appends the names of all subkeys of the root, in the source's own order, as UTF-8.
  // Returns false when the listing fails; the names appended so far must then be ignored.
  virtual bool ListNames(std::vector<std::string>& names) const = 0;

  // The "Content Type" value of the subkey `name` (a name that ListNames gave).
  virtual ContentType ReadContentType(const std::string& name) const = 0;
};

// The platform's own source. It lives for the whole process.
const MediaTypeSource& DefaultMediaTypeSource();

// UTF-16 units to UTF-8, up to the first NUL unit or `count` units. A surrogate that is not
// part of a pair becomes U+FFFD.
inline std::string Utf16ToUtf8(const char16_t* units, std::size_t count) {
  std::string out;
  out.reserve(count);
  auto put = [&out](char32_t cp) { AppendUtf8(out, cp); };
  for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// A registry string value's data: little-endian UTF-16 units (an odd last byte is ignored),
// up to the first NUL unit, as UTF-8. Empty data gives the empty text.
inline std::string RegistryStringToUtf8(const std::uint8_t* data, std::size_t size) {
  std::vector<char16_t> units(size / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return Utf16ToUtf8(units.data(), units.size());
}

}  // namespace srv::platform
