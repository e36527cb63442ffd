#include "platform/windows/path_rules.h"

#include "platform/windows/wide_text.h"

namespace srv::platform {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (AsciiUpper(s[i]) != upper[i]) return false;
  }
  return true;
}

bool IsElementRefused(std::string_view element) {
  if (element.find(':') != std::string_view::npos) return true;
  // This also covers elements made of dots and spaces alone ("...", ".. ").
  const char last = element.back();
  if (last == '.' || last == ' ') return true;
  return IsReservedDeviceName(element);
}

}  // namespace

bool IsReservedDeviceName(std::string_view element) {
  // The system looks only at the part before the first dot, with trailing blanks removed:
  // "nul.txt", "NUL .tar.gz" and "Nul" all name the device.
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsUpper(stem, name)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  if (!EqualsUpper(head, "COM") && !EqualsUpper(head, "LPT")) return false;
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three: U+00B9, U+00B2, U+00B3.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

PathVerdict CheckPath(std::string_view path, std::wstring& wide) {
  wide.clear();
  if (path.find('\0') != std::string_view::npos) return PathVerdict::kInvalid;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t sep = path.find_first_of("\\/", pos);
    if (sep == std::string_view::npos) sep = path.size();
    const std::string_view element = path.substr(pos, sep - pos);
    if (!element.empty() && element != "." && IsElementRefused(element)) return PathVerdict::kNotExist;
    pos = sep + 1;
  }
  if (!Utf8ToUtf16(path, wide)) return PathVerdict::kNotExist;
  return PathVerdict::kOk;
}

}  // namespace srv::platform
