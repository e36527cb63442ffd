// Checks the date reader and writer against each other on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/http_date.h"

namespace {

constexpr std::int64_t kYearOneSeconds = -62135596800;  // 0001-01-01 00:00:00 UTC
// A local zone's offset moves a reading by less than a day.
constexpr std::int64_t kDay = 86400;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRoundTrip(std::int64_t seconds) {
  const std::string text = srv::FormatHttpDate(seconds);
  Check(text.size() == srv::kHttpDateLength);
  std::int64_t back = 0;
  Check(srv::ParseHttpDate(text, back));
  Check(back == seconds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::int64_t parsed = 0;
  if (srv::ParseHttpDate(text, parsed)) {
    Check(parsed >= srv::kHttpDateMinSeconds - kDay && parsed <= srv::kHttpDateMaxSeconds + kDay);
    if (parsed >= kYearOneSeconds && parsed <= srv::kHttpDateMaxSeconds) CheckRoundTrip(parsed);
  }

  // The same bytes read as a time: whatever it is, its written form must read back as the
  // nearest time a four-digit year can express.
  if (size >= sizeof(std::int64_t)) {
    std::int64_t seconds = 0;
    std::memcpy(&seconds, data, sizeof seconds);
    const std::int64_t clamped =
        seconds < srv::kHttpDateMinSeconds   ? srv::kHttpDateMinSeconds
        : seconds > srv::kHttpDateMaxSeconds ? srv::kHttpDateMaxSeconds
                                             : seconds;
    CheckRoundTrip(clamped);
    Check(srv::FormatHttpDate(seconds) == srv::FormatHttpDate(clamped));
  }
  return 0;
}
