// Detection on arbitrary bytes: always an answer, and only the first 512 bytes count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mediatype/content_sniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view type = srv::ContentSniffer::Detect(input);
  if (type.empty()) std::abort();
  if (size > srv::ContentSniffer::kMaxBytes &&
      srv::ContentSniffer::Detect(input.substr(0, srv::ContentSniffer::kMaxBytes)) != type) {
    std::abort();
  }
  return 0;
}
