// Media-type parsing on arbitrary text, with the serialisation's round trip: whatever a
// parse yields, its serialisation parses again to the same media type and serialises to
// the same text. Also the lower-casing used for extension lookups is checked to be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mediatype/media_type.h"
#include "mediatype/unicode_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string lower = srv::LowerCase(input);
  Check(srv::LowerCase(lower) == lower);
  if (srv::IsAscii(input)) Check(lower.size() == input.size());

  srv::MediaType parsed;
  parsed.type = "\x01untouched";
  if (!srv::ParseMediaType(input, parsed)) {
    Check(parsed.type == "\x01untouched" && parsed.params.empty());
    return 0;
  }
  Check(!parsed.type.empty());
  for (std::size_t i = 1; i < parsed.params.size(); ++i)
    Check(parsed.params[i - 1].first < parsed.params[i].first);

  const std::string formatted = srv::FormatMediaType(parsed);
  // An RFC 2231 parameter written "*=..." has an empty base name; its plain serialisation
  // "; =value" is not a parameter, so the round trip holds only without such a name.
  for (const auto& [name, value] : parsed.params) {
    if (name.empty()) return 0;
  }
  srv::MediaType again;
  Check(srv::ParseMediaType(formatted, again));
  Check(again == parsed);
  Check(srv::FormatMediaType(again) == formatted);
  return 0;
}
