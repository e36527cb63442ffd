#pragma once
// The system's file times count 100 ns steps since 1601-01-01T00:00:00Z.
#include <cstdint>

#include "util/modtime.h"

namespace srv::platform {

inline constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01: 369 years, 89 of them leap years.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;

// Every tick count is a real time, zero (1601-01-01) included: the scale cannot reach back to
// the year 1, the only time that stands for none.
inline ModTime ModTimeFromFileTime(std::uint64_t ticks) {
  // The tick count fits in 63 bits for any time the system can represent.
  const std::int64_t since_unix = static_cast<std::int64_t>(ticks) - kFileTimeUnixEpoch;
  std::int64_t seconds = since_unix / kFileTimeTicksPerSecond;
  std::int64_t rest = since_unix % kFileTimeTicksPerSecond;
  if (rest < 0) {  // floor, so that the fraction is never negative
    rest += kFileTimeTicksPerSecond;
    --seconds;
  }
  return ModTimeFromUnix(seconds, static_cast<std::uint32_t>(rest * 100));
}

inline std::int64_t UnixSecondsFromFileTime(std::uint64_t ticks) {
  const std::int64_t since_unix = static_cast<std::int64_t>(ticks) - kFileTimeUnixEpoch;
  std::int64_t seconds = since_unix / kFileTimeTicksPerSecond;
  if (since_unix % kFileTimeTicksPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace srv::platform
