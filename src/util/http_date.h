#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace srv {

// "Sun, 06 Nov 1994 08:49:37 GMT" is always this long.
inline constexpr std::size_t kHttpDateLength = 29;

// The instants the fixed four-digit year can express: 0000-01-01 00:00:00 and
// 9999-12-31 23:59:59 UTC. Times outside are written as the nearer of the two.
inline constexpr std::int64_t kHttpDateMinSeconds = -62167219200;
inline constexpr std::int64_t kHttpDateMaxSeconds = 253402300799;

// Writes the IMF-fixdate of the UTC time, exactly kHttpDateLength bytes, no terminator.
void FormatHttpDate(std::int64_t unix_seconds, char out[kHttpDateLength]);
std::string FormatHttpDate(std::int64_t unix_seconds);
void AppendHttpDate(std::string& out, std::int64_t unix_seconds);

// Reads a client's date: IMF-fixdate, then the RFC 850 form, then the asctime form; the
// first that fits wins. The fraction of a second, if any, is dropped. Returns false (and
// leaves unix_seconds alone) when the text fits none of them.
bool ParseHttpDate(std::string_view text, std::int64_t& unix_seconds);

}  // namespace srv
