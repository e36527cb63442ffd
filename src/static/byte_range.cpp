#include "static/byte_range.h"

#include <charconv>
#include <limits>

namespace srv {
namespace {

bool IsRangeSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsRangeSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsRangeSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits with an optional leading "+", fitting in a signed 64-bit value.
bool ParseNumber(std::string_view s, std::int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

void AppendDecimal(std::string& out, std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

std::size_t DecimalLength(std::int64_t v) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

bool CheckedAdd(std::int64_t& acc, std::int64_t v) {
  if (v > std::numeric_limits<std::int64_t>::max() - acc) return false;
  acc += v;
  return true;
}

enum class ItemOutcome { kKept, kBeyondEnd, kInvalid };

ItemOutcome ParseItem(std::string_view item, std::int64_t size, ByteRange& out) {
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return ItemOutcome::kInvalid;
  const std::string_view first = Trim(item.substr(0, dash));
  const std::string_view last = Trim(item.substr(dash + 1));

  if (first.empty()) {
    std::int64_t n = 0;
    if (last.empty() || last.front() == '-' || !ParseNumber(last, n))
      return ItemOutcome::kInvalid;
    // A suffix of zero bytes, or any suffix of an empty file, would be an empty range at
    // the end of the file: nothing to send and no valid Content-Range for it. It is as
    // unsatisfiable as a range that starts past the end and is treated as one, so a header
    // of nothing else gets the 416 with "bytes */SIZE".
    if (n == 0 || size <= 0) return ItemOutcome::kBeyondEnd;
    if (n > size) n = size;
    out = {size - n, n};
    return ItemOutcome::kKept;
  }

  std::int64_t start = 0;
  if (!ParseNumber(first, start)) return ItemOutcome::kInvalid;
  // Decided before the end is looked at: "5000-x" on a short file is beyond the end, not
  // malformed.
  if (start >= size) return ItemOutcome::kBeyondEnd;
  if (last.empty()) {
    out = {start, size - start};
    return ItemOutcome::kKept;
  }
  std::int64_t end = 0;
  if (!ParseNumber(last, end) || end < start) return ItemOutcome::kInvalid;
  if (end >= size) end = size - 1;
  out = {start, end - start + 1};
  return ItemOutcome::kKept;
}

}  // namespace

std::string_view RangeErrorText(RangeError error) {
  switch (error) {
    case RangeError::kInvalid: return "invalid range";
    case RangeError::kNoOverlap: return "invalid range: failed to overlap";
    case RangeError::kNone: break;
  }
  return {};
}

RangeError ParseRangeHeader(std::string_view text, std::int64_t size,
                            std::vector<ByteRange>& ranges) {
  ranges.clear();
  if (text.empty()) return RangeError::kNone;
  constexpr std::string_view kPrefix = "bytes=";
  if (text.substr(0, kPrefix.size()) != kPrefix) return RangeError::kInvalid;
  text.remove_prefix(kPrefix.size());

  bool beyond_end = false;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    if (!item.empty()) {
      ByteRange r;
      switch (ParseItem(item, size, r)) {
        case ItemOutcome::kKept: ranges.push_back(r); break;
        case ItemOutcome::kBeyondEnd: beyond_end = true; break;
        case ItemOutcome::kInvalid: ranges.clear(); return RangeError::kInvalid;
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (beyond_end && ranges.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

RangeParseResult ParseRangeHeader(std::string_view text, std::int64_t size) {
  RangeParseResult result;
  result.error = ParseRangeHeader(text, size, result.ranges);
  return result;
}

bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::int64_t size) {
  // Each kept length is at most the size, so subtracting from the remaining budget never
  // overflows where adding up the lengths could.
  std::int64_t budget = size;
  for (const ByteRange& r : ranges) {
    if (r.length > budget) return true;
    budget -= r.length;
  }
  return false;
}

void AppendContentRangeValue(std::string& out, const ByteRange& range, std::int64_t size) {
  out.append("bytes ");
  AppendDecimal(out, range.start);
  out.push_back('-');
  AppendDecimal(out, range.start + range.length - 1);
  out.push_back('/');
  AppendDecimal(out, size);
}

std::string UnsatisfiedContentRangeValue(std::int64_t size) {
  std::string out = "bytes */";
  AppendDecimal(out, size);
  return out;
}

std::int64_t MultipartBodyLength(const std::vector<ByteRange>& ranges,
                                 std::string_view media_type, std::int64_t size) {
  if (ranges.empty()) return -1;
  // Delimiters: "--B\r\n" (64) first, "\r\n--B\r\n" (66) before each later part, and
  // "\r\n--B--\r\n" (68) at the end. Headers: "Content-Range: " (15) and "Content-Type: "
  // (14), each line ended by CRLF, then the empty line: 35 bytes around the two values.
  const std::int64_t size_digits = static_cast<std::int64_t>(DecimalLength(size));
  const auto media_len = static_cast<std::int64_t>(media_type.size());
  std::int64_t total = 132 + 66 * (static_cast<std::int64_t>(ranges.size()) - 1);
  for (const ByteRange& r : ranges) {
    const std::int64_t content_range =
        6 + static_cast<std::int64_t>(DecimalLength(r.start)) + 1 +
        static_cast<std::int64_t>(DecimalLength(r.start + r.length - 1)) + 1 + size_digits;
    if (!CheckedAdd(total, 35 + content_range) || !CheckedAdd(total, media_len) ||
        !CheckedAdd(total, r.length))
      return -1;
  }
  return total;
}

void AppendPartDelimiter(std::string& out, std::size_t index, std::string_view boundary) {
  if (index != 0) out.append("\r\n");
  out.append("--");
  out.append(boundary);
  out.append("\r\n");
}

void AppendPartHeader(std::string& out, const ByteRange& range, std::int64_t size,
                      std::string_view media_type) {
  out.append("Content-Range: ");
  AppendContentRangeValue(out, range, size);
  out.append("\r\nContent-Type: ");
  out.append(media_type);
  out.append("\r\n\r\n");
}

void AppendClosingDelimiter(std::string& out, std::string_view boundary) {
  out.append("\r\n--");
  out.append(boundary);
  out.append("--\r\n");
}

}  // namespace srv
