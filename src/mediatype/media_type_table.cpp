#include "mediatype/media_type_table.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "mediatype/media_type.h"
#include "mediatype/unicode_text.h"

namespace srv {

namespace {

struct BuiltInRow {
  std::string_view extension;
  std::string_view text;
};

constexpr BuiltInRow kBuiltInRows[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// Extensions are short; lower-casing one of up to this many ASCII bytes uses the stack.
constexpr std::size_t kStackLowerSize = 32;

std::atomic<std::uint64_t> next_table_id{1};

// The last answer given on this thread. A busy file is asked for again and again, and the
// table never changes once filled, so the same extension gets the same text.
struct LastLookup {
  std::uint64_t table = 0;
  std::size_t size = 0;
  char extension[kStackLowerSize];
  std::string_view text;
};
thread_local LastLookup last_lookup;

}  // namespace

MediaTypeTable::MediaTypeTable(const platform::MediaTypeSource& source)
    : source_(source), id_(next_table_id.fetch_add(1, std::memory_order_relaxed)) {}

MediaTypeTable& MediaTypeTable::Default() {
  static MediaTypeTable table(platform::DefaultMediaTypeSource());
  return table;
}

std::string_view MediaTypeTable::Find(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? std::string_view() : std::string_view(it->second);
}

std::string_view MediaTypeTable::Lookup(std::string_view extension) {
  std::call_once(filled_, [this] { Fill(); });

  LastLookup& last = last_lookup;
  if (last.table == id_ && last.size == extension.size() &&
      (extension.empty() || std::memcmp(last.extension, extension.data(), extension.size()) == 0))
    return last.text;
  std::string_view text = LookupFilled(extension);
  if (extension.size() <= kStackLowerSize) {
    last.table = id_;
    last.size = extension.size();
    if (!extension.empty()) std::memcpy(last.extension, extension.data(), extension.size());
    last.text = text;
  }
  return text;
}

std::string_view MediaTypeTable::LookupFilled(std::string_view extension) const {
  if (std::string_view text = Find(exact_, extension); !text.empty()) return text;

  if (extension.size() <= kStackLowerSize) {
    char buffer[kStackLowerSize];
    bool ascii = true;
    for (std::size_t i = 0; i < extension.size(); ++i) {
      const char c = extension[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
      buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    if (ascii) return Find(lower_, std::string_view(buffer, extension.size()));
  }
  return Find(lower_, LowerCase(extension));
}

void MediaTypeTable::Enter(std::string_view extension, std::string_view text) {
  exact_.insert_or_assign(std::string(extension), std::string(text));
  lower_.insert_or_assign(LowerCase(extension), std::string(text));
}

void MediaTypeTable::Fill() {
  for (const BuiltInRow& row : kBuiltInRows) Enter(row.extension, row.text);

  // A listing that fails part way is not trusted at all: the built-in rows stand alone.
  std::vector<std::string> names;
  if (!source_.ListNames(names)) return;

  using Kind = platform::MediaTypeSource::ValueKind;
  for (const std::string& name : names) {
    if (name.size() < 2 || name.front() != '.') continue;
    platform::MediaTypeSource::ContentType value = source_.ReadContentType(name);
    if (value.kind != Kind::kString && value.kind != Kind::kExpandString) continue;

    MediaType parsed;
    if (!ParseMediaType(value.text, parsed)) continue;

    // Text types go out with a charset. Only a text that starts exactly with "text/" gets
    // one added; any other text is kept byte for byte as the system has it.
    std::string text = std::move(value.text);
    if (text.starts_with("text/")) {
      const std::string* charset = parsed.Param("charset");
      if (charset == nullptr || charset->empty()) {
        parsed.SetParam("charset", "utf-8");
        text = FormatMediaType(parsed);
      }
    }
    Enter(name, text);
  }
}

}  // namespace srv
