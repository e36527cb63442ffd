#pragma once
#include <string_view>

namespace srv {

// Names the media type of content from its first bytes, by a fixed table of signatures.
class ContentSniffer {
 public:
  // How many leading bytes detection looks at; callers need read no further ahead.
  static constexpr std::size_t kMaxBytes = 512;

  // The media type text of the first signature that matches the first 512 bytes of `data`,
  // or "application/octet-stream". Never empty; the text is static. Allocates nothing,
  // keeps no state, and may run on any number of threads at once.
  static std::string_view Detect(std::string_view data);
};

}  // namespace srv
