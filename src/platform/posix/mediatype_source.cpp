/*
 * Loads extension-to-type pairs from a mime.types file: ListNames parses it, orders the keys by
 * their last mention and publishes the table under the mutex, which ReadContentType then consults.
 * Before a successful ListNames, lookups find nothing.
 */
#include "platform/posix/mediatype_source.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <utility>

namespace srv::platform {

namespace {

bool IsFieldSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Any run of whitespace separates fields, so a trailing "\r" from CRLF lines is dropped too.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsFieldSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsFieldSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

MimeTypesFileSource::MimeTypesFileSource(std::string path) : path_(std::move(path)) {}

bool MimeTypesFileSource::ListNames(std::vector<std::string>& names) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;

  // Key -> (position of its last mention, type of that line).
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> last;
  std::size_t position = 0;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string_view> fields = SplitFields(line);
    // A type with no extensions yields no keys.
    if (fields.size() < 2 || fields[0].front() == '#') continue;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (fields[i].front() == '#') break;
      std::string key = "." + std::string(fields[i]);
      // Every mention takes a fresh position, so a key on two lines keeps the later one's position
      // and type.
      last[std::move(key)] = {position++, std::string(fields[0])};
    }
  }
  // Only a read error fails; reaching end of file is the normal exit.
  if (in.bad()) return false;

  std::vector<std::pair<std::size_t, const std::string*>> order;
  order.reserve(last.size());
  for (const auto& [key, entry] : last) order.emplace_back(entry.first, &key);
  std::sort(order.begin(), order.end());

  std::unordered_map<std::string, std::string> types;
  for (const auto& [pos, key] : order) {
    // Names are appended to whatever the caller already holds.
    names.push_back(*key);
    types.emplace(*key, last[*key].second);
  }
  // Swapping under the lock lets concurrent lookups see either the whole old table or the whole
  // new one.
  std::lock_guard<std::mutex> lock(mutex_);
  types_ = std::move(types);
  return true;
}

MediaTypeSource::ContentType MimeTypesFileSource::ReadContentType(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = types_.find(name);
  // An unknown key comes back as kCannotOpen with an empty value.
  if (it == types_.end()) return {ValueKind::kCannotOpen, {}};
  return {ValueKind::kString, it->second};
}

const MediaTypeSource& DefaultMediaTypeSource() {
  static const MimeTypesFileSource source("/etc/mime.types");
  return source;
}

}  // namespace srv::platform
