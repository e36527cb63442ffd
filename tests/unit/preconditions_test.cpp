/*
 * Tests conditional-request handling: ScanEntityTagList and EntityTagLength for entity-tag lists,
 * the three date-header evaluators against a file's ModTime, ModTimeFromUnix, and
 * DecidePreconditions. The decision cases show the order. If-Match, or without it
 * If-Unmodified-Since, can give 412. Then If-None-Match, or without it If-Modified-Since, can give
 * 304 or 412. Finally Range, filtered by If-Range, decides which range goes on. Requests are built
 * with MakeRequest, one header line per pair.
 */
#include "static/preconditions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace srv {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Adds header lines in the given order, so a repeated name gives several lines, which the
// first-line cases rely on.
Request MakeRequest(const std::string& method, const Headers& headers) {
  Request req;
  req.method = method;
  for (const auto& [name, value] : headers) req.header.Add(name, value);
  return req;
}

// A file written at 08:49:37.5 on 6 Nov 1994; its Last-Modified drops the half second.
constexpr ModTime kFileTime{true, 784111777, 500'000'000};
// The file's time truncated to the whole second; date comparisons work at that precision, so this
// value counts as equal.
constexpr char kLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr char kSecondBefore[] = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr char kSecondAfter[] = "Sun, 06 Nov 1994 08:49:38 GMT";
// Parses as a valid date far after the file time; If-Modified-Since still answers not modified.
constexpr char kFarFuture[] = "Fri, 31 Dec 9999 23:59:59 GMT";
// Time zero is set, yet If-Modified-Since and If-Unmodified-Since treat it as saying nothing.
constexpr ModTime kEpochTime{true, 0, 0};
// set is false: no modification time is known.
constexpr ModTime kUnsetTime{};
// Half a second before the epoch: whole seconds round down to -1.
constexpr ModTime kBeforeEpoch{true, -1, 500'000'000};

// An If-Match or If-None-Match value and the scan result expected for it.
struct TagCase {
  std::string list;
  EntityTagScan want;
};

class ScanEntityTagListTest : public testing::TestWithParam<TagCase> {};

// The cases show the scan. Whitespace and commas between elements are skipped. A '*' at an element
// start gives kWildcard and ends the scan, whatever follows. Otherwise a well-formed entity tag
// must start there, or the scan ends with kNoMatch. Tags need no commas between them, and a list
// of only separators is kNoMatch.
TEST_P(ScanEntityTagListTest, Scans) {
  EXPECT_EQ(ScanEntityTagList(GetParam().list), GetParam().want) << GetParam().list;
}

constexpr EntityTagScan kWild = EntityTagScan::kWildcard;
constexpr EntityTagScan kNoMatch = EntityTagScan::kNoMatch;

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanEntityTagListTest,
    testing::Values(TagCase{"*", kWild},
                    TagCase{" \t\r\n* ", kWild},
                    TagCase{"*anything at all", kWild},
                    TagCase{",,, *", kWild},
                    TagCase{"\"a\"", kNoMatch},
                    TagCase{"\"a\", *", kWild},
                    TagCase{"W/\"a\", *", kWild},
                    TagCase{"\"a\"\"b\"*", kWild},  // tags need no commas between them
                    TagCase{"\"a\" \"b\" ,*", kWild},
                    TagCase{"\"\", *", kWild},
                    TagCase{"\"!#~\x80\xff\", *", kWild},
                    // A malformed element ends the scan before a later "*".
                    TagCase{"a, *", kNoMatch},
                    TagCase{"w/\"a\", *", kNoMatch},
                    TagCase{"W/a, *", kNoMatch},
                    TagCase{"W/*", kNoMatch},
                    TagCase{"\"a b\", *", kNoMatch},
                    TagCase{"\"a\tb\", *", kNoMatch},
                    TagCase{"\"a\x7f\", *", kNoMatch},
                    TagCase{"\"unterminated,*", kNoMatch},
                    TagCase{"\"a\"x, *", kNoMatch},
                    TagCase{"\"a\";*", kNoMatch},
                    TagCase{",", kNoMatch},
                    TagCase{" , ,", kNoMatch},
                    TagCase{"", kNoMatch},
                    TagCase{" \t", kNoMatch}));

// Answers the length of a well-formed tag at the very start of the text, quotes and any upper-case
// "W/" included, or 0 when none starts there. Example: "W/\"abc\"," is 2 + 1 + 3 + 1 = 7; a
// leading space gives 0.
TEST(EntityTagLength, MeasuresOnlyWellFormedTags) {
  EXPECT_EQ(EntityTagLength("\"abc\""), 5u);
  EXPECT_EQ(EntityTagLength("\"abc\" rest"), 5u);
  EXPECT_EQ(EntityTagLength("W/\"abc\","), 7u);
  EXPECT_EQ(EntityTagLength("\"\""), 2u);
  EXPECT_EQ(EntityTagLength("\"abc"), 0u);
  EXPECT_EQ(EntityTagLength("W/"), 0u);
  EXPECT_EQ(EntityTagLength("W\"abc\""), 0u);
  EXPECT_EQ(EntityTagLength(" \"abc\""), 0u);
  EXPECT_EQ(EntityTagLength(""), 0u);
}

// One request with a single header line, the file time, and what the named evaluator should
// answer.
struct DateHeaderCase {
  std::string name;
  std::string method;
  std::string header;
  std::string value;
  ModTime mod;
  PreconditionResult want;
};

void PrintTo(const DateHeaderCase& c, std::ostream* os) {
  *os << c.name << ": " << c.method << " " << c.header << "=" << c.value;
}

class DateHeaderTest : public testing::TestWithParam<DateHeaderCase> {};

// The header name chooses the evaluator, and any name other than the two date headers goes to
// EvaluateIfRange.
TEST_P(DateHeaderTest, Evaluates) {
  const DateHeaderCase& c = GetParam();
  const Request req = MakeRequest(c.method, {{c.header, c.value}});
  PreconditionResult got = PreconditionResult::kNone;
  if (c.header == "If-Modified-Since") {
    got = EvaluateIfModifiedSince(req, c.mod);
  } else if (c.header == "If-Unmodified-Since") {
    got = EvaluateIfUnmodifiedSince(req, c.mod);
  } else {
    got = EvaluateIfRange(req, c.mod);
  }
  EXPECT_EQ(got, c.want);
}

// kTrue and kFalse are the condition's outcome; kNone means the header is ignored (absent,
// unparseable, wrong method, or a file time that says nothing).
constexpr auto kNone = PreconditionResult::kNone;
constexpr auto kTrue = PreconditionResult::kTrue;
constexpr auto kFalse = PreconditionResult::kFalse;

// Only the year-one point with zero nanoseconds comes back unset, while one nanosecond or one
// second later is set. The epoch is set but counts as zero for IsZeroModTime, as the unset time
// does.
TEST(ModTimeFromUnix, OnlyTheYearOneZeroPointIsUnset) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    bool set;
    bool zero;
  } cases[] = {
      {kYearOneUnixSeconds, 0, false, true},
      {kYearOneUnixSeconds, 1, true, false},
      {kYearOneUnixSeconds + 1, 0, true, false},
      {-11'644'473'600, 0, true, false},  // 1601-01-01
      {0, 0, true, true},                 // the epoch is a time, yet says nothing
      {0, 1, true, false},
  };
  for (const Case& c : cases) {
    const ModTime t = ModTimeFromUnix(c.seconds, c.nanos);
    EXPECT_EQ(t.set, c.set) << c.seconds << "." << c.nanos;
    EXPECT_EQ(IsZeroModTime(t), c.zero) << c.seconds << "." << c.nanos;
  }
  // The dates compare with neither; If-Range, which knows the epoch as a time, fails only the
  // unset one.
  const char* year_one = "Mon, 01 Jan 0001 00:00:00 GMT";
  const ModTime unset = ModTimeFromUnix(kYearOneUnixSeconds, 0);
  // For a zero time the date headers answer kNone; If-Range answers kFalse only for the unset time
  // and matches the epoch like any other date.
  EXPECT_EQ(EvaluateIfModifiedSince(MakeRequest("GET", {{"If-Modified-Since", year_one}}), unset), kNone);
  EXPECT_EQ(EvaluateIfUnmodifiedSince(MakeRequest("GET", {{"If-Unmodified-Since", year_one}}), unset), kNone);
  EXPECT_EQ(EvaluateIfRange(MakeRequest("GET", {{"If-Range", year_one}}), unset), kFalse);
  const char* epoch = "Thu, 01 Jan 1970 00:00:00 GMT";
  EXPECT_EQ(EvaluateIfRange(MakeRequest("GET", {{"If-Range", epoch}}), ModTimeFromUnix(0, 0)), kTrue);
}

// The cases show the rules. If-Modified-Since applies only to "GET" and "HEAD", spelled exactly
// so, and is false (not modified) when the date is at or after the file's floored second.
// If-Unmodified-Since applies to any method and is true in that same case. If-Range applies to GET
// and HEAD and is true only for a date equal to that second; tags and junk give kFalse. Example:
// kBeforeEpoch floors to -1, equal to one second before the epoch.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateHeaderTest,
    testing::Values(
        DateHeaderCase{"ims_equal", "GET", "If-Modified-Since", kLastModified, kFileTime, kFalse},
        DateHeaderCase{"ims_head", "HEAD", "If-Modified-Since", kLastModified, kFileTime, kFalse},
        DateHeaderCase{"ims_before", "GET", "If-Modified-Since", kSecondBefore, kFileTime, kTrue},
        DateHeaderCase{"ims_future", "GET", "If-Modified-Since", kFarFuture, kFileTime, kFalse},
        DateHeaderCase{"ims_asctime", "GET", "If-Modified-Since", "Sun Nov  6 08:49:37 1994",
                       kFileTime, kFalse},
        DateHeaderCase{"ims_junk", "GET", "If-Modified-Since", "yesterday", kFileTime, kNone},
        DateHeaderCase{"ims_empty", "GET", "If-Modified-Since", "", kFileTime, kNone},
        DateHeaderCase{"ims_post", "POST", "If-Modified-Since", kLastModified, kFileTime, kNone},
        DateHeaderCase{"ims_lower_get", "get", "If-Modified-Since", kLastModified, kFileTime,
                       kNone},
        DateHeaderCase{"ims_epoch", "GET", "If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT",
                       kEpochTime, kNone},
        DateHeaderCase{"ims_unset", "GET", "If-Modified-Since", kLastModified, kUnsetTime, kNone},
        DateHeaderCase{"ims_negative_floor", "GET", "If-Modified-Since",
                       "Wed, 31 Dec 1969 23:59:59 GMT", kBeforeEpoch, kFalse},
        DateHeaderCase{"ims_negative_before", "GET", "If-Modified-Since",
                       "Wed, 31 Dec 1969 23:59:58 GMT", kBeforeEpoch, kTrue},
        DateHeaderCase{"ius_equal", "GET", "If-Unmodified-Since", kLastModified, kFileTime, kTrue},
        DateHeaderCase{"ius_after", "GET", "If-Unmodified-Since", kSecondAfter, kFileTime, kTrue},
        DateHeaderCase{"ius_before", "GET", "If-Unmodified-Since", kSecondBefore, kFileTime,
                       kFalse},
        DateHeaderCase{"ius_post", "POST", "If-Unmodified-Since", kSecondBefore, kFileTime,
                       kFalse},
        DateHeaderCase{"ius_junk", "GET", "If-Unmodified-Since", "1994-11-06", kFileTime, kNone},
        DateHeaderCase{"ius_epoch", "GET", "If-Unmodified-Since",
                       "Wed, 31 Dec 1969 23:59:59 GMT", kEpochTime, kNone},
        DateHeaderCase{"ius_unset", "GET", "If-Unmodified-Since", kSecondBefore, kUnsetTime,
                       kNone},
        DateHeaderCase{"ir_equal", "GET", "If-Range", kLastModified, kFileTime, kTrue},
        DateHeaderCase{"ir_rfc850_equal", "HEAD", "If-Range", "Sunday, 06-Nov-94 08:49:37 GMT",
                       kFileTime, kTrue},
        DateHeaderCase{"ir_before", "GET", "If-Range", kSecondBefore, kFileTime, kFalse},
        DateHeaderCase{"ir_after", "GET", "If-Range", kSecondAfter, kFileTime, kFalse},
        DateHeaderCase{"ir_strong_tag", "GET", "If-Range", "\"abc\"", kFileTime, kFalse},
        DateHeaderCase{"ir_weak_tag", "GET", "If-Range", "W/\"abc\"", kFileTime, kFalse},
        DateHeaderCase{"ir_tag_then_date", "GET", "If-Range",
                       std::string(" \t\"x\"") + kLastModified, kFileTime, kFalse},
        DateHeaderCase{"ir_junk", "GET", "If-Range", "\"abc", kFileTime, kFalse},
        DateHeaderCase{"ir_post", "POST", "If-Range", "\"abc\"", kFileTime, kNone},
        DateHeaderCase{"ir_absent", "GET", "If-Range", "", kFileTime, kNone},
        // Unlike the other date headers, the epoch is a real time here; only unset is not.
        DateHeaderCase{"ir_epoch", "GET", "If-Range", "Thu, 01 Jan 1970 00:00:00 GMT",
                       kEpochTime, kTrue},
        DateHeaderCase{"ir_unset", "GET", "If-Range", "Mon, 01 Jan 0001 00:00:00 GMT",
                       kUnsetTime, kFalse},
        DateHeaderCase{"ir_negative_floor", "GET", "If-Range", "Wed, 31 Dec 1969 23:59:59 GMT",
                       kBeforeEpoch, kTrue}),
    [](const testing::TestParamInfo<DateHeaderCase>& info) { return info.param.name; });

// One request, the file time, the decision kind expected, and the range text expected to go on.
struct DecideCase {
  std::string name;
  std::string method;
  Headers headers;
  ModTime mod;
  PreconditionDecision::Kind want;
  std::string want_range;  // always empty unless the request goes on
};

void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class DecidePreconditionsTest : public testing::TestWithParam<DecideCase> {};

// Compares both parts of the decision; range is a view into the request, which outlives it here.
TEST_P(DecidePreconditionsTest, Decides) {
  const DecideCase& c = GetParam();
  const Request req = MakeRequest(c.method, c.headers);
  const PreconditionDecision got = DecidePreconditions(req, c.mod);
  EXPECT_EQ(got.kind, c.want);
  EXPECT_EQ(got.range, c.want_range);
}

constexpr auto kGoOn = PreconditionDecision::kGoOn;
constexpr auto k304 = PreconditionDecision::kNotModified;
constexpr auto k412 = PreconditionDecision::kPreconditionFailed;

// If-Match "*" passes and skips If-Unmodified-Since, while a tag fails even where that date would
// pass. An empty If-Match counts as absent. If-None-Match with '*' gives 304 for GET or HEAD,
// spelled exactly, and 412 otherwise. Without '*' the request goes on, If-Modified-Since is
// ignored, and only the first If-None-Match line counts. Range goes on for any method; If-Range
// keeps it only for an equal date on GET or HEAD. An empty first Range line gives no range.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DecidePreconditionsTest,
    testing::Values(
        DecideCase{"no_headers", "GET", {}, kFileTime, kGoOn, ""},
        // If-Match
        DecideCase{"if_match_star", "GET", {{"If-Match", "*"}}, kFileTime, kGoOn, ""},
        DecideCase{"if_match_tag", "GET", {{"If-Match", "\"x\""}}, kFileTime, k412, ""},
        DecideCase{"if_match_tag_star", "GET", {{"If-Match", "\"x\", *"}}, kFileTime, kGoOn, ""},
        DecideCase{"if_match_bare_star", "GET", {{"If-Match", "x, *"}}, kFileTime, k412, ""},
        DecideCase{"if_match_comma", "GET", {{"If-Match", ","}}, kFileTime, k412, ""},
        DecideCase{"if_match_tag_post", "POST", {{"If-Match", "\"x\""}}, kFileTime, k412, ""},
        DecideCase{"if_match_wins_over_ius_future", "GET",
                   {{"If-Match", "\"x\""}, {"If-Unmodified-Since", kFarFuture}}, kFileTime, k412,
                   ""},
        DecideCase{"if_match_star_skips_ius", "GET",
                   {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondBefore}}, kFileTime, kGoOn,
                   ""},
        DecideCase{"if_match_empty_is_absent", "GET",
                   {{"If-Match", ""}, {"If-Unmodified-Since", kSecondBefore}}, kFileTime, k412,
                   ""},
        // If-Unmodified-Since
        DecideCase{"ius_before", "GET", {{"If-Unmodified-Since", kSecondBefore}}, kFileTime, k412,
                   ""},
        DecideCase{"ius_equal", "GET", {{"If-Unmodified-Since", kLastModified}}, kFileTime, kGoOn,
                   ""},
        DecideCase{"ius_junk", "GET", {{"If-Unmodified-Since", "soon"}}, kFileTime, kGoOn, ""},
        DecideCase{"ius_epoch_file", "GET",
                   {{"If-Unmodified-Since", "Wed, 31 Dec 1969 23:59:59 GMT"}}, kEpochTime, kGoOn,
                   ""},
        // 412 is decided before If-None-Match is read.
        DecideCase{"ius_fails_before_inm", "GET",
                   {{"If-Unmodified-Since", kSecondBefore}, {"If-None-Match", "*"}}, kFileTime,
                   k412, ""},
        // If-None-Match
        DecideCase{"inm_star_get", "GET", {{"If-None-Match", "*"}}, kFileTime, k304, ""},
        DecideCase{"inm_star_head", "HEAD", {{"If-None-Match", "*"}}, kFileTime, k304, ""},
        DecideCase{"inm_star_post", "POST", {{"If-None-Match", "*"}}, kFileTime, k412, ""},
        DecideCase{"inm_star_lower_get", "get", {{"If-None-Match", "*"}}, kFileTime, k412, ""},
        DecideCase{"inm_tag_star", "GET", {{"If-None-Match", "W/\"a\" , *"}}, kFileTime, k304,
                   ""},
        DecideCase{"if_match_star_and_inm_star", "GET", {{"If-Match", "*"}, {"If-None-Match", "*"}},
                   kFileTime, k304, ""},
        DecideCase{"inm_tag_ignores_ims", "GET",
                   {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kLastModified}}, kFileTime,
                   kGoOn, ""},
        DecideCase{"inm_malformed_ignores_ims", "GET",
                   {{"If-None-Match", "x, *"}, {"If-Modified-Since", kLastModified}}, kFileTime,
                   kGoOn, ""},
        DecideCase{"inm_first_line_counts", "GET",
                   {{"If-None-Match", "\"x\""}, {"If-None-Match", "*"}}, kFileTime, kGoOn, ""},
        DecideCase{"inm_first_line_star", "GET",
                   {{"If-None-Match", "*"}, {"If-None-Match", "\"x\""}}, kFileTime, k304, ""},
        // If-Modified-Since
        DecideCase{"ims_equal", "GET", {{"If-Modified-Since", kLastModified}}, kFileTime, k304, ""},
        DecideCase{"ims_before", "GET", {{"If-Modified-Since", kSecondBefore}}, kFileTime, kGoOn,
                   ""},
        DecideCase{"ims_future", "HEAD", {{"If-Modified-Since", kFarFuture}}, kFileTime, k304, ""},
        DecideCase{"ims_junk", "GET", {{"If-Modified-Since", "never"}}, kFileTime, kGoOn, ""},
        DecideCase{"ims_post", "POST", {{"If-Modified-Since", kLastModified}}, kFileTime, kGoOn,
                   ""},
        DecideCase{"ims_epoch_file", "GET",
                   {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, kEpochTime, kGoOn,
                   ""},
        DecideCase{"ims_unset_file", "GET", {{"If-Modified-Since", kFarFuture}}, kUnsetTime, kGoOn,
                   ""},
        // Range and If-Range
        DecideCase{"range_alone", "GET", {{"Range", "bytes=0-9"}}, kFileTime, kGoOn, "bytes=0-9"},
        DecideCase{"range_post", "POST", {{"Range", "bytes=0-9"}}, kFileTime, kGoOn, "bytes=0-9"},
        DecideCase{"if_range_strong_tag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"a\""}},
                   kFileTime, kGoOn, ""},
        DecideCase{"if_range_weak_tag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "W/\"a\""}},
                   kFileTime, kGoOn, ""},
        DecideCase{"if_range_equal", "GET", {{"Range", "bytes=0-9"}, {"If-Range", kLastModified}},
                   kFileTime, kGoOn, "bytes=0-9"},
        DecideCase{"if_range_second_off", "GET",
                   {{"Range", "bytes=0-9"}, {"If-Range", kSecondAfter}}, kFileTime, kGoOn, ""},
        DecideCase{"if_range_not_date", "HEAD", {{"Range", "bytes=0-9"}, {"If-Range", "today"}},
                   kFileTime, kGoOn, ""},
        DecideCase{"if_range_post_ignored", "POST", {{"Range", "bytes=0-9"}, {"If-Range", "\"a\""}},
                   kFileTime, kGoOn, "bytes=0-9"},
        DecideCase{"if_range_epoch_file", "GET",
                   {{"Range", "bytes=0-9"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}},
                   kEpochTime, kGoOn, "bytes=0-9"},
        DecideCase{"if_range_unset_file", "GET",
                   {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 01 Jan 0001 00:00:00 GMT"}},
                   kUnsetTime, kGoOn, ""},
        DecideCase{"if_range_without_range", "GET", {{"If-Range", kLastModified}}, kFileTime,
                   kGoOn, ""},
        DecideCase{"range_empty_value", "GET", {{"Range", ""}, {"Range", "bytes=0-9"}}, kFileTime,
                   kGoOn, ""},
        DecideCase{"range_with_inm_tag", "GET",
                   {{"If-None-Match", "\"x\""}, {"Range", "bytes=1-2"}}, kFileTime, kGoOn,
                   "bytes=1-2"}),
    [](const testing::TestParamInfo<DecideCase>& info) { return info.param.name; });

// The decided range views the request's own header text rather than a copy, so it stays valid only
// while the request lives.
TEST(DecidePreconditions, RangePointsIntoTheRequest) {
  const Request req = MakeRequest("GET", {{"Range", "bytes=3-4"}});
  const PreconditionDecision got = DecidePreconditions(req, kFileTime);
  EXPECT_EQ(got.range.data(), req.header.Get("Range").data());
}

}  // namespace
}  // namespace srv
