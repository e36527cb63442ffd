// Checks the Range parser's promises and the multipart length against the bytes laid out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "static/byte_range.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kBoundary =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccdd";
constexpr std::int64_t kMaxMaterialised = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First byte picks how the file size is made, so small files (where every edge is near)
  // are common while any 64-bit size stays reachable.
  if (size < 1 + sizeof(std::int64_t)) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data + 1, sizeof raw);
  std::int64_t file_size = 0;
  switch (data[0] % 4) {
    case 0: file_size = static_cast<std::int64_t>(raw % 64); break;
    case 1: file_size = static_cast<std::int64_t>(raw % (kMaxMaterialised + 1)); break;
    case 2: file_size = static_cast<std::int64_t>(raw >> 1); break;
    default: file_size = static_cast<std::int64_t>(raw % 1000000007); break;
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + sizeof raw,
                              size - 1 - sizeof raw);

  const srv::RangeParseResult result = srv::ParseRangeHeader(text, file_size);
  std::vector<srv::ByteRange> reused = {{1, 1}};
  Check(srv::ParseRangeHeader(text, file_size, reused) == result.error);
  Check(reused == result.ranges);
  if (result.error != srv::RangeError::kNone) {
    Check(result.ranges.empty());
    Check(!srv::RangeErrorText(result.error).empty());
    return 0;
  }
  if (text.empty()) Check(result.ranges.empty());

  for (const srv::ByteRange& r : result.ranges) {
    Check(r.start >= 0 && r.start < file_size);
    Check(r.length >= 1 && r.length <= file_size - r.start);
    // The Content-Range of a kept range names the same bytes when read back as a request.
    std::string value;
    srv::AppendContentRangeValue(value, r, file_size);
    const std::size_t slash = value.rfind('/');
    Check(value.compare(0, 6, "bytes ") == 0 && slash != std::string::npos);
    const srv::RangeParseResult again =
        srv::ParseRangeHeader("bytes=" + value.substr(6, slash - 6), file_size);
    Check(again.error == srv::RangeError::kNone && again.ranges.size() == 1 &&
          again.ranges[0] == r);
  }

  if (result.ranges.empty() || srv::RangesExceedSize(result.ranges, file_size)) return 0;
  std::int64_t sum = 0;
  for (const srv::ByteRange& r : result.ranges) sum += r.length;
  Check(sum <= file_size);

  const std::string_view media_type = "text/plain; charset=utf-8";
  const std::int64_t length = srv::MultipartBodyLength(result.ranges, media_type, file_size);
  if (length < 0) return 0;

  // Lay out everything but the range bytes, which only add their lengths; for small files
  // lay them out too.
  const bool materialise = file_size <= kMaxMaterialised;
  std::string body;
  for (std::size_t i = 0; i < result.ranges.size(); ++i) {
    const srv::ByteRange& r = result.ranges[i];
    srv::AppendPartDelimiter(body, i, kBoundary);
    srv::AppendPartHeader(body, r, file_size, media_type);
    if (materialise) body.append(static_cast<std::size_t>(r.length), 'x');
  }
  srv::AppendClosingDelimiter(body, kBoundary);
  const std::int64_t produced = static_cast<std::int64_t>(body.size()) + (materialise ? 0 : sum);
  Check(produced == length);
  return 0;
}
