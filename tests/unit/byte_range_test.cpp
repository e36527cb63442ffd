/*
 * Checks the byte-range helpers against fixed expectations. ParseRangeHeader turns a Range header
 * value and a file size into either a list of ranges or an error, and the parameterized suites
 * group its inputs into satisfiable, beyond-the-end, malformed and 64-bit-limit cases. Each parse
 * case also checks that every returned range lies inside the file, and that the overload filling a
 * caller's vector gives the same answer. Later tests pin the error texts, the sum-against-size
 * check and Content-Range formatting. They also check that MultipartBodyLength predicts exactly
 * the bytes that BuildMultipart assembles from the part-writing helpers.
 */
#include "static/byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace srv {
namespace {

// The largest size and offset the parser must handle; the SixtyFourBits cases use it to reach the
// signed 64-bit edge without overflowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One parse expectation. The ranges are {start, length} pairs in header order. In every listed
// case an error comes with an empty list.
struct RangeCase {
  std::string text;
  std::int64_t size;
  RangeError want_error;
  std::vector<ByteRange> want;
};

// Lets gtest name a failing parameter by its header text and size rather than by a dump of the
// struct's raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" size " << c.size;
}

class ParseRangeHeaderTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangeHeaderTest, Parses) {
  const RangeCase& c = GetParam();
  const RangeParseResult got = ParseRangeHeader(c.text, c.size);
  EXPECT_EQ(got.error, c.want_error);
  EXPECT_EQ(got.ranges, c.want);
  // Beyond exact equality, every range must be non-empty and end inside the file: start in [0,
  // size) and length at most size - start. For example, 'bytes=990-2000' at size 1000 is clipped
  // to {990, 10}.
  for (const ByteRange& r : got.ranges) {
    EXPECT_GE(r.start, 0);
    EXPECT_LT(r.start, c.size);
    EXPECT_GE(r.length, 1);
    EXPECT_LE(r.length, c.size - r.start);
  }
  // The reusing overload leaves nothing of an earlier parse behind.
  std::vector<ByteRange> reused = {{7, 7}, {8, 8}};
  // The vector starts with stale entries. The call must return only the error and leave exactly
  // the expected ranges in the vector, with the old entries gone.
  EXPECT_EQ(ParseRangeHeader(c.text, c.size, reused), c.want_error);
  EXPECT_EQ(reused, c.want);
}

// Short aliases keep the case tables below readable.
constexpr RangeError kOk = RangeError::kNone;
constexpr RangeError kInvalid = RangeError::kInvalid;
constexpr RangeError kNoOverlap = RangeError::kNoOverlap;

// Blanks, leading plus signs and empty list elements are tolerated. A range wholly past the end is
// dropped when another range fits: 'bytes=1000-,0-9' keeps only {0, 10}. A suffix range takes the
// last N bytes, clipped to the size, so '-100' on 1000 gives {900, 100} and '-5000' gives {0,
// 1000}. A header with no elements yields no ranges and no error.
INSTANTIATE_TEST_SUITE_P(
    Satisfiable, ParseRangeHeaderTest,
    testing::Values(RangeCase{"", 1000, kOk, {}},
                    RangeCase{"bytes=0-99", 1000, kOk, {{0, 100}}},
                    RangeCase{"bytes=-100", 1000, kOk, {{900, 100}}},
                    RangeCase{"bytes=900-", 1000, kOk, {{900, 100}}},
                    RangeCase{"bytes=990-2000", 1000, kOk, {{990, 10}}},
                    RangeCase{"bytes=-5000", 1000, kOk, {{0, 1000}}},
                    RangeCase{"bytes=0-", 1000, kOk, {{0, 1000}}},
                    RangeCase{"bytes=999-999", 1000, kOk, {{999, 1}}},
                    RangeCase{"bytes=-1", 1, kOk, {{0, 1}}},
                    RangeCase{"bytes=1000-,0-9", 1000, kOk, {{0, 10}}},
                    RangeCase{"bytes=0-9, 5000-", 1000, kOk, {{0, 10}}},
                    RangeCase{"bytes= 0 - 9", 1000, kOk, {{0, 10}}},
                    RangeCase{"bytes=+0-+9", 1000, kOk, {{0, 10}}},
                    RangeCase{"bytes=-+5", 1000, kOk, {{995, 5}}},
                    RangeCase{"bytes=\t0-9\r\n,\n5-5 ", 1000, kOk, {{0, 10}, {5, 1}}},
                    RangeCase{"bytes=00000000000000000000000001-2", 1000, kOk, {{1, 2}}},
                    // Order kept, nothing merged.
                    RangeCase{"bytes=5-6,0-1,5-6", 10, kOk, {{5, 2}, {0, 2}, {5, 2}}},
                    RangeCase{"bytes=0-0,0-0", 10, kOk, {{0, 1}, {0, 1}}},
                    RangeCase{"bytes=0-,0-", 1000, kOk, {{0, 1000}, {0, 1000}}},
                    RangeCase{"bytes=", 1000, kOk, {}},
                    RangeCase{"bytes=,", 1000, kOk, {}},
                    RangeCase{"bytes=,,", 1000, kOk, {}},
                    RangeCase{"bytes= , ,", 0, kOk, {}}));

// kNoOverlap comes only when no listed range fits. At size 0 each range here fails. A zero-length
// suffix counts as unsatisfiable, yet it is simply skipped when another range fits, as in
// '-0,0-4'.
INSTANTIATE_TEST_SUITE_P(
    BeyondTheEnd, ParseRangeHeaderTest,
    testing::Values(RangeCase{"bytes=1000-", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=5000-6000", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=0-", 0, kNoOverlap, {}},
                    RangeCase{"bytes=0-0", 0, kNoOverlap, {}},
                    RangeCase{"bytes=1000-,2000-", 1000, kNoOverlap, {}},
                    // The end of a range that starts past the file is never read.
                    RangeCase{"bytes=5000-x", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=5000-3", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=5-3", 0, kNoOverlap, {}},
                    // An empty suffix range is as unsatisfiable as a start past the end.
                    RangeCase{"bytes=-0", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=-+0", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=-000", 1, kNoOverlap, {}},
                    RangeCase{"bytes=-5", 0, kNoOverlap, {}},
                    RangeCase{"bytes=-0", 0, kNoOverlap, {}},
                    RangeCase{"bytes=-0,1000-", 1000, kNoOverlap, {}},
                    RangeCase{"bytes=-0,0-4", 1000, kOk, {{0, 5}}},
                    RangeCase{"bytes=0-4,-0", 1000, kOk, {{0, 5}}}));

// The unit must be exactly lowercase 'bytes' followed at once by '='. A reversed range inside the
// file ('5-3' at 1000) is kInvalid, while the same text at size 0 is kNoOverlap. Numbers are
// decimal digits with at most one leading plus sign.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseRangeHeaderTest,
    testing::Values(RangeCase{"bytes=5-3", 1000, kInvalid, {}},
                    RangeCase{"bytes=abc", 1000, kInvalid, {}},
                    RangeCase{"bytes=-", 1000, kInvalid, {}},
                    RangeCase{"bytes=--5", 1000, kInvalid, {}},
                    RangeCase{"items=0-9", 1000, kInvalid, {}},
                    RangeCase{"Bytes=0-9", 1000, kInvalid, {}},
                    RangeCase{" bytes=0-9", 1000, kInvalid, {}},
                    RangeCase{"bytes =0-9", 1000, kInvalid, {}},
                    RangeCase{"bytes", 1000, kInvalid, {}},
                    RangeCase{"bytes=0-9,x", 1000, kInvalid, {}},
                    RangeCase{"bytes=0-9-", 1000, kInvalid, {}},
                    RangeCase{"bytes=0-9,-", 1000, kInvalid, {}},
                    RangeCase{"bytes=1 0-20", 1000, kInvalid, {}},
                    RangeCase{"bytes=0x1-20", 1000, kInvalid, {}},
                    RangeCase{"bytes=+-5", 1000, kInvalid, {}},
                    RangeCase{"bytes=-++5", 1000, kInvalid, {}},
                    RangeCase{"bytes=1-+-2", 1000, kInvalid, {}},
                    RangeCase{"bytes=1-2;3", 1000, kInvalid, {}},
                    RangeCase{"bytes=-5 5", 1000, kInvalid, {}},
                    // A malformed range outweighs one that only missed the file, either way round.
                    RangeCase{"bytes=5000-,x", 1000, kInvalid, {}},
                    RangeCase{"bytes=x,5000-", 1000, kInvalid, {}},
                    RangeCase{"bytes=-0,-", 1000, kInvalid, {}},
                    RangeCase{"bytes=abc", 0, kInvalid, {}}));

// Values up to INT64_MAX parse and are clipped to the size. One more, or any wider digit string,
// is kInvalid rather than wrapping. With size kMax, '0-' yields length kMax and '-1' starts at
// kMax - 1.
INSTANTIATE_TEST_SUITE_P(
    SixtyFourBits, ParseRangeHeaderTest,
    testing::Values(
        RangeCase{"bytes=9223372036854775807-", 1000, kNoOverlap, {}},
        RangeCase{"bytes=9223372036854775808-", 1000, kInvalid, {}},
        RangeCase{"bytes=0-9223372036854775807", 1000, kOk, {{0, 1000}}},
        RangeCase{"bytes=0-9223372036854775808", 1000, kInvalid, {}},
        RangeCase{"bytes=-9223372036854775807", 1000, kOk, {{0, 1000}}},
        RangeCase{"bytes=-9223372036854775808", 1000, kInvalid, {}},
        RangeCase{"bytes=-99999999999999999999999", 1000, kInvalid, {}},
        RangeCase{"bytes=0-", kMax, kOk, {{0, kMax}}},
        RangeCase{"bytes=-1", kMax, kOk, {{kMax - 1, 1}}},
        RangeCase{"bytes=9223372036854775806-", kMax, kOk, {{kMax - 1, 1}}},
        RangeCase{"bytes=0-9223372036854775807", kMax, kOk, {{0, kMax}}},
        RangeCase{"bytes=1-9223372036854775807", kMax, kOk, {{1, kMax - 1}}}));

// kNone maps to an empty string; the other two errors give distinct messages.
TEST(RangeErrorText, IsTheClientMessage) {
  EXPECT_EQ(RangeErrorText(RangeError::kInvalid), "invalid range");
  EXPECT_EQ(RangeErrorText(RangeError::kNoOverlap), "invalid range: failed to overlap");
  EXPECT_EQ(RangeErrorText(RangeError::kNone), "");
}

// The result is true when the lengths add up to more than the file size, with overlaps counted
// twice: {0,1},{0,1} makes 2 bytes, which fits size 2 but exceeds size 1. Three lengths of kMax
// overflow 64 bits, and the answer must still be true.
TEST(RangesExceedSize, ComparesTheSumWithTheSize) {
  EXPECT_FALSE(RangesExceedSize({}, 0));
  EXPECT_FALSE(RangesExceedSize({{0, 1000}}, 1000));
  EXPECT_FALSE(RangesExceedSize({{0, 500}, {500, 500}}, 1000));
  EXPECT_FALSE(RangesExceedSize({{0, 1}, {0, 1}}, 2));
  EXPECT_TRUE(RangesExceedSize({{0, 1}, {0, 1}}, 1));
  EXPECT_TRUE(RangesExceedSize({{0, 1000}, {0, 1000}}, 1000));
  EXPECT_TRUE(RangesExceedSize({{0, 500}, {500, 500}, {999, 1}}, 1000));
  // Sums beyond 64 bits.
  EXPECT_TRUE(RangesExceedSize({{0, kMax}, {0, kMax}, {0, kMax}}, kMax));
  EXPECT_FALSE(RangesExceedSize({{0, kMax - 1}, {kMax - 1, 1}}, kMax));
}

// Wraps the appending formatter so the expectations below can compare whole strings.
std::string ContentRangeValue(const ByteRange& range, std::int64_t size) {
  std::string out;
  AppendContentRangeValue(out, range, size);
  return out;
}

// Each part shows its first and last byte inclusive, the last being start + length - 1: {900, 100}
// of 1000 gives '900-999'. The appending form keeps what the string already held. The unsatisfied
// form puts '*' where the range would be.
TEST(ContentRange, FormatsFirstAndLastByte) {
  EXPECT_EQ(ContentRangeValue({0, 100}, 1000), "bytes 0-99/1000");
  EXPECT_EQ(ContentRangeValue({900, 100}, 1000), "bytes 900-999/1000");
  EXPECT_EQ(ContentRangeValue({990, 10}, 1000), "bytes 990-999/1000");
  EXPECT_EQ(ContentRangeValue({0, 1}, 1), "bytes 0-0/1");
  EXPECT_EQ(ContentRangeValue({kMax - 1, 1}, kMax),
            "bytes 9223372036854775806-9223372036854775806/9223372036854775807");
  std::string out = "Content-Range: ";
  AppendContentRangeValue(out, {5, 2}, 10);
  EXPECT_EQ(out, "Content-Range: bytes 5-6/10");
  EXPECT_EQ(UnsatisfiedContentRangeValue(1000), "bytes */1000");
  EXPECT_EQ(UnsatisfiedContentRangeValue(0), "bytes */0");
}

// Sixty characters long; ProducesTheExactBody asserts that this matches kMultipartBoundaryLength,
// and its byte count of 346 depends on it.
const std::string kBoundary = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

// Lays a body out the way the sender produces it, part by part.
std::string BuildMultipart(const std::vector<ByteRange>& ranges, std::string_view media_type,
                           const std::string& content) {
  const auto size = static_cast<std::int64_t>(content.size());
  std::string body;
  // Part i gets a delimiter (only index 0 lacks the leading CRLF), then its header, then the raw
  // slice of content. The closing delimiter follows the last part. Ranges must lie inside content,
  // which ParseRangeHeader's results do.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    AppendPartDelimiter(body, i, kBoundary);
    AppendPartHeader(body, ranges[i], size, media_type);
    body.append(content, static_cast<std::size_t>(ranges[i].start),
                static_cast<std::size_t>(ranges[i].length));
  }
  AppendClosingDelimiter(body, kBoundary);
  return body;
}

TEST(Multipart, ProducesTheExactBody) {
  ASSERT_EQ(kBoundary.size(), kMultipartBoundaryLength);
  const std::string content = "abcdefghij";
  const RangeParseResult parsed = ParseRangeHeader("bytes=0-1,5-6", 10);
  ASSERT_EQ(parsed.error, RangeError::kNone);
  const std::string body = BuildMultipart(parsed.ranges, "text/plain; charset=utf-8", content);
  const std::string want =
      "--" + kBoundary +
      "\r\n"
      "Content-Range: bytes 0-1/10\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "ab"
      "\r\n--" +
      kBoundary +
      "\r\n"
      "Content-Range: bytes 5-6/10\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "\r\n"
      "fg"
      "\r\n--" +
      kBoundary + "--\r\n";
  EXPECT_EQ(body, want);
  // The 346 bytes break down as: 64 for the first delimiter, plus 29 + 41 + 2 of header lines and
  // 2 data bytes for part one; then 66 for the second delimiter plus the same 72 + 2 for part two;
  // then 68 for the closing delimiter. MultipartBodyLength must reach this count without building
  // the body.
  EXPECT_EQ(body.size(), 346u);
  EXPECT_EQ(MultipartBodyLength(parsed.ranges, "text/plain; charset=utf-8", 10), 346);
}

struct MultipartCase {
  std::string header;
  std::int64_t size;
  std::string media_type;
};

class MultipartLengthTest : public testing::TestWithParam<MultipartCase> {};

TEST_P(MultipartLengthTest, FormulaMatchesTheBytes) {
  const MultipartCase& c = GetParam();
  // The content is filled with letters so each slice is real data. Only the predicted length is
  // compared with the built body's size.
  std::string content(static_cast<std::size_t>(c.size), '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const RangeParseResult parsed = ParseRangeHeader(c.header, c.size);
  ASSERT_EQ(parsed.error, RangeError::kNone);
  ASSERT_FALSE(parsed.ranges.empty());
  const std::string body = BuildMultipart(parsed.ranges, c.media_type, content);
  EXPECT_EQ(MultipartBodyLength(parsed.ranges, c.media_type, c.size),
            static_cast<std::int64_t>(body.size()));
}

// The cases vary part count, digit counts inside Content-Range, repeated identical ranges, a
// suffix range and an empty media type, each of which changes the body length.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultipartLengthTest,
    testing::Values(MultipartCase{"bytes=0-0", 1, "application/octet-stream"},
                    MultipartCase{"bytes=0-0,0-0", 10, "text/plain; charset=utf-8"},
                    MultipartCase{"bytes=0-9,90-99,-5", 100, "image/png"},
                    MultipartCase{"bytes=0-0,9-9,99-99,999-999,9999-", 10000, "x/y"},
                    MultipartCase{"bytes=1-2,3-4,5-6,7-8,9-10,11-12,13-14,15-16,17-18,19-20",
                                  12345, "text/html; charset=utf-8"},
                    MultipartCase{"bytes=0-1,2-3", 4, ""}));

// -1 marks a length that cannot be given: either no ranges, or framing that would push a single
// kMax-long range past INT64_MAX. A range of length kMax - 1000 leaves enough headroom for one
// part's framing.
TEST(Multipart, LengthRefusesWhatItCannotExpress) {
  EXPECT_EQ(MultipartBodyLength({}, "text/plain", 10), -1);
  EXPECT_EQ(MultipartBodyLength({{0, kMax}}, "text/plain", kMax), -1);
  EXPECT_GT(MultipartBodyLength({{0, kMax - 1000}}, "text/plain", kMax), 0);
}

// Index 3 stands for any part after the first, all of which need the CRLF that ends the previous
// part's data.
TEST(Multipart, Delimiters) {
  std::string out;
  AppendPartDelimiter(out, 0, "B");
  EXPECT_EQ(out, "--B\r\n");
  out.clear();
  AppendPartDelimiter(out, 3, "B");
  EXPECT_EQ(out, "\r\n--B\r\n");
  out.clear();
  AppendClosingDelimiter(out, "B");
  EXPECT_EQ(out, "\r\n--B--\r\n");
  out.clear();
  AppendPartHeader(out, {900, 100}, 1000, "text/css");
  EXPECT_EQ(out, "Content-Range: bytes 900-999/1000\r\nContent-Type: text/css\r\n\r\n");
}

}  // namespace
}  // namespace srv
