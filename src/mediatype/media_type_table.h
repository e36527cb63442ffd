#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/mediatype_source.h"

namespace srv {

// Extension (dot included) to the media type text sent as "Content-Type". Sixteen built-in
// rows, overlaid by the rows of the system's source, read once, at the first lookup.
class MediaTypeTable {
 public:
  // The source must outlive the table.
  explicit MediaTypeTable(const platform::MediaTypeSource& source);
  MediaTypeTable(const MediaTypeTable&) = delete;
  MediaTypeTable& operator=(const MediaTypeTable&) = delete;

  // The media type text for the extension, or "" when there is none. The first call fills
  // the table; calls that arrive meanwhile wait for it. The view stays valid for the life
  // of the table. Safe to call from any number of threads.
  std::string_view Lookup(std::string_view extension);

  // The process-wide table over the platform's own source.
  static MediaTypeTable& Default();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  void Fill();
  void Enter(std::string_view extension, std::string_view text);
  static std::string_view Find(const Map& map, std::string_view key);
  std::string_view LookupFilled(std::string_view extension) const;

  const platform::MediaTypeSource& source_;
  // Unique among all tables ever made, so a thread's remembered answer is never taken for
  // another table's, even one built where a destroyed table stood.
  const std::uint64_t id_;
  std::once_flag filled_;
  Map exact_;  // keyed by the extension byte for byte
  Map lower_;  // keyed by the lower-cased extension
};

}  // namespace srv
