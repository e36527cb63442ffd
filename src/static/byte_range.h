#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace srv {

// One satisfiable range of a file: 0 <= start < size and length >= 1.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeError {
  kNone,
  kInvalid,     // the header is malformed
  kNoOverlap,   // every range named lies beyond the end of the file
};

// The message of the 416 reply for an error; empty for kNone.
std::string_view RangeErrorText(RangeError error);

struct RangeParseResult {
  RangeError error = RangeError::kNone;
  std::vector<ByteRange> ranges;  // empty on error
};

// Parses a Range header against a file of `size` bytes. The ranges keep the order in which
// the header names them; nothing is merged. An empty text gives an empty list.
RangeParseResult ParseRangeHeader(std::string_view text, std::int64_t size);
// The same, reusing the caller's vector (cleared first; left empty on error).
RangeError ParseRangeHeader(std::string_view text, std::int64_t size,
                            std::vector<ByteRange>& ranges);

// True when the lengths add up to more than the size; such a request gets the whole file.
bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::int64_t size);

// Appends "bytes S-E/SIZE" with the range's first and last byte offsets.
void AppendContentRangeValue(std::string& out, const ByteRange& range, std::int64_t size);
// "bytes */SIZE", for a reply that no range of the request fits.
std::string UnsatisfiedContentRangeValue(std::int64_t size);

// Multipart bodies: every boundary is this long, so their length is known before it is
// drawn.
inline constexpr std::size_t kMultipartBoundaryLength = 60;

// Exact length of the multipart body that the Append* pieces below produce for these
// ranges, with the range bytes in between. -1 when there are no ranges (a multipart body
// needs at least one part) or when the length does not fit in 64 bits.
std::int64_t MultipartBodyLength(const std::vector<ByteRange>& ranges,
                                 std::string_view media_type, std::int64_t size);

// The delimiter that opens part `index` (0-based): the first one has no leading CRLF.
void AppendPartDelimiter(std::string& out, std::size_t index, std::string_view boundary);
// The part's header block ("Content-Range", then "Content-Type") and the empty line that
// ends it; the range's bytes follow it directly.
void AppendPartHeader(std::string& out, const ByteRange& range, std::int64_t size,
                      std::string_view media_type);
// Written once, after the last part's bytes.
void AppendClosingDelimiter(std::string& out, std::string_view boundary);

}  // namespace srv
