#include "platform/mediatype_source.h"

#include <windows.h>

#include <memory>
#include <type_traits>

namespace srv::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// Registry names never hold invalid UTF-8 here: they were produced from UTF-16 by
// Utf16ToUtf8, so the conversion back cannot lose anything that could have opened a key.
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  return wide;
}

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

class RegistrySource final : public MediaTypeSource {
 public:
  bool ListNames(std::vector<std::string>& names) const override {
    // Key names are at most 255 units long, but the size is not relied upon: a name that
    // does not fit is asked for again with a larger buffer.
    std::vector<wchar_t> buffer(256);
    for (DWORD index = 0;;) {
      DWORD length = static_cast<DWORD>(buffer.size());
      const LSTATUS status =
          RegEnumKeyExW(HKEY_CLASSES_ROOT, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) return true;
      if (status == ERROR_MORE_DATA) {
        // A registry that keeps answering "more data" must not grow the buffer forever.
        if (buffer.size() >= (std::size_t{1} << 24)) return false;
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (status != ERROR_SUCCESS) return false;
      if (length > buffer.size()) length = static_cast<DWORD>(buffer.size());
      names.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(buffer.data()), length));
      ++index;
    }
  }

  ContentType ReadContentType(const std::string& name) const override {
    const std::wstring wide_name = Utf8ToWide(name);
    HKEY raw_key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide_name.c_str(), 0, KEY_READ, &raw_key) != ERROR_SUCCESS) {
      return {ValueKind::kCannotOpen, {}};
    }
    UniqueKey key(raw_key);

    std::vector<BYTE> data(128);
    DWORD type = 0;
    DWORD size = 0;
    for (;;) {
      size = static_cast<DWORD>(data.size());
      const LSTATUS status = RegQueryValueExW(key.get(), L"Content Type", nullptr, &type, data.data(), &size);
      if (status == ERROR_SUCCESS) break;
      // Read again with the size the registry asks for, as long as it asks for more.
      if (status != ERROR_MORE_DATA || size <= data.size()) return {ValueKind::kMissing, {}};
      data.resize(size);
    }
    key.reset();

    if (type != REG_SZ && type != REG_EXPAND_SZ) return {ValueKind::kOtherType, {}};
    if (size > data.size()) size = static_cast<DWORD>(data.size());
    return {type == REG_SZ ? ValueKind::kString : ValueKind::kExpandString,
            RegistryStringToUtf8(data.data(), size)};
  }
};

}  // namespace

const MediaTypeSource& DefaultMediaTypeSource() {
  static const RegistrySource source;
  return source;
}

}  // namespace srv::platform
