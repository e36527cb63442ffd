/*
 * Tests the HTTP date helpers. FormatHttpDate writes a signed seconds count relative to 1970 as a
 * fixed 29-byte IMF-fixdate in three forms: returned string, caller buffer and append.
 * ParseHttpDate reads IMF-fixdate, RFC 850 and asctime text back into seconds. Table-driven suites
 * cover the accepted and rejected spellings of each layout, clamping of instants outside years
 * 0000 to 9999, and leap-year rules. A fixture switches the process time zone to check local zone
 * abbreviations, and a round-trip test formats and parses a spread of instants.
 */
#include "util/http_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace srv {
namespace {

constexpr std::int64_t kRfcExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// seconds counts from 1970-01-01 00:00:00 UTC and may be negative; want is the exact text
// expected.
struct FormatCase {
  std::int64_t seconds;
  std::string want;
};

class FormatHttpDateTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatHttpDateTest, WritesImfFixdate) {
  EXPECT_EQ(FormatHttpDate(GetParam().seconds), GetParam().want);
  // One byte past kHttpDateLength is preset to '#'. If it is still '#' after the call, the buffer
  // form wrote nothing beyond the date, not even a terminating null.
  char buf[kHttpDateLength + 1];
  buf[kHttpDateLength] = '#';
  FormatHttpDate(GetParam().seconds, buf);
  EXPECT_EQ(std::string(buf, kHttpDateLength), GetParam().want);
  EXPECT_EQ(buf[kHttpDateLength], '#') << "wrote past the 29 bytes";
  // Appending after "Date: " checks that AppendHttpDate keeps the existing text.
  std::string appended = "Date: ";
  AppendHttpDate(appended, GetParam().seconds);
  EXPECT_EQ(appended, "Date: " + GetParam().want);
}

// The cases reach back before 1970 and cross the century rules: 1900 has no 29 February while 1600
// and 2000 do. 2147483648 is one second past the largest signed 32-bit count.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatHttpDateTest,
    testing::Values(
        FormatCase{kRfcExample, "Sun, 06 Nov 1994 08:49:37 GMT"},
        FormatCase{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        FormatCase{-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        FormatCase{-31536000, "Wed, 01 Jan 1969 00:00:00 GMT"},
        FormatCase{-2203891200, "Thu, 01 Mar 1900 00:00:00 GMT"},
        FormatCase{-11670998400, "Tue, 29 Feb 1600 00:00:00 GMT"},
        FormatCase{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        FormatCase{1709208000, "Thu, 29 Feb 2024 12:00:00 GMT"},
        FormatCase{2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
        FormatCase{-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
        FormatCase{kHttpDateMinSeconds, "Sat, 01 Jan 0000 00:00:00 GMT"},
        FormatCase{kHttpDateMaxSeconds, "Fri, 31 Dec 9999 23:59:59 GMT"},
        // Beyond four-digit years the nearest expressible instant is written.
        FormatCase{kHttpDateMaxSeconds + 1, "Fri, 31 Dec 9999 23:59:59 GMT"},
        FormatCase{kHttpDateMinSeconds - 1, "Sat, 01 Jan 0000 00:00:00 GMT"},
        FormatCase{std::numeric_limits<std::int64_t>::max(), "Fri, 31 Dec 9999 23:59:59 GMT"},
        FormatCase{std::numeric_limits<std::int64_t>::min(), "Sat, 01 Jan 0000 00:00:00 GMT"}));

struct ParseCase {
  std::string text;
  std::optional<std::int64_t> want;  // nullopt: not a date
};

// Lets gtest show a case as its quoted text in failure output instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseHttpDateTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHttpDateTest, Parses) {
  // -42 is a marker: on failure the output must still hold it, proving ParseHttpDate writes only
  // on success.
  std::int64_t got = -42;
  const bool ok = ParseHttpDate(GetParam().text, got);
  if (GetParam().want) {
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, *GetParam().want);
  } else {
    EXPECT_FALSE(ok) << "parsed as " << got;
    EXPECT_EQ(got, -42) << "output changed on failure";
  }
}

// Day and month names may be in any letter case and the hour may have one digit. A fraction after
// '.' or ',' is skipped when at least one digit follows. Otherwise the layout is exact: one blank
// per separator, a two-digit day, a four-digit year, upper-case GMT, no surrounding white space,
// and a real calendar date and time.
INSTANTIATE_TEST_SUITE_P(
    ImfFixdate, ParseHttpDateTest,
    testing::Values(
        ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
        ParseCase{"sUN, 06 nOV 1994 08:49:37 GMT", kRfcExample},
        // The day name is not checked against the date, but must be a day name.
        ParseCase{"Fri, 06 Nov 1994 08:49:37 GMT", kRfcExample},
        ParseCase{"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 8:49:37 GMT", kRfcExample},
        ParseCase{"Sun, 06 Nov 1994 08:49:37.123 GMT", kRfcExample},
        ParseCase{"Sun, 06 Nov 1994 08:49:37,999999999999 GMT", kRfcExample},
        ParseCase{"Sun, 06 Nov 1994 08:49:37. GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 08:49:37 GMTX", std::nullopt},
        ParseCase{" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        // One blank stands for exactly one blank.
        ParseCase{"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov  1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 23:60:00 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 23:59:60 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 23:5:00 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 123:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 06 Nov 1994 23:59:59 GMT", 784166399},
        ParseCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        ParseCase{"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        ParseCase{"Mon, 01 Jan 0001 00:00:00 GMT", -62135596800},
        ParseCase{"Sat, 01 Jan 0000 00:00:00 GMT", kHttpDateMinSeconds},
        ParseCase{"Fri, 31 Dec 9999 23:59:59 GMT", kHttpDateMaxSeconds},
        // Days that do not exist in their month.
        ParseCase{"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        ParseCase{"Tue, 29 Feb 1600 00:00:00 GMT", -11670998400},
        ParseCase{"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 31 Apr 2023 00:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 00 Apr 2023 00:00:00 GMT", std::nullopt},
        ParseCase{"Sun, 32 Jan 2023 00:00:00 GMT", std::nullopt},
        ParseCase{"", std::nullopt},
        ParseCase{"yesterday", std::nullopt}));

// RFC 850 needs the full day name, dashes in the date and a two-digit year. The zone may be three
// to five upper-case letters, or GMT with a sign and one or two digits, +24 refused. Either way
// the clock time is read as UTC, so GMT-11 still gives kRfcExample. The year cases put 69 in 1969
// and 68 in 2068, so 29-Feb-00 and 29-Feb-04 exist while 29-Feb-99 does not.
INSTANTIATE_TEST_SUITE_P(
    Rfc850, ParseHttpDateTest,
    testing::Values(
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
        ParseCase{"SUNDAY, 06-nov-94 08:49:37 GMT", kRfcExample},
        ParseCase{"Monday, 06-Nov-94 08:49:37 UTC", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 8:49:37.5 GMT", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37,5 GMT", kRfcExample},
        // Foreign zones are read as UTC: their offset is not known here.
        ParseCase{"Sunday, 06-Nov-94 08:49:37 CET", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 AEST", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 CHAST", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT+3", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT-11", kRfcExample},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT+24", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT+", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT+123", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 UTC+3", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 ZZZZZZ", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 ZZ", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 cet", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 +0100", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37", std::nullopt},
        ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT ", std::nullopt},
        ParseCase{"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        ParseCase{"Sundays, 06-Nov-94 08:49:37 GMT", std::nullopt},
        ParseCase{"Sunday, 6-Nov-94 08:49:37 GMT", std::nullopt},
        ParseCase{"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        ParseCase{"Sunday, 06 Nov 94 08:49:37 GMT", std::nullopt},
        // The two-digit year window.
        ParseCase{"Wednesday, 31-Dec-69 23:59:59 GMT", -1},
        ParseCase{"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        ParseCase{"Friday, 31-Dec-99 23:59:59 GMT", 946684799},
        ParseCase{"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
        ParseCase{"Sunday, 31-Dec-68 23:59:59 GMT", 3124223999},
        ParseCase{"Tuesday, 29-Feb-00 00:00:00 GMT", 951782400},
        ParseCase{"Sunday, 29-Feb-04 00:00:00 GMT", 1078012800},
        ParseCase{"Monday, 29-Feb-99 00:00:00 GMT", std::nullopt},
        ParseCase{"Monday, 29-Feb-01 00:00:00 GMT", std::nullopt}));

// asctime takes a three-letter day and month and a one- or two-digit day, with an extra blank
// allowed only before a single digit. The four-digit year must end the text. "Nov 16" is 10 *
// 86400 seconds after the "Nov  6" instant.
INSTANTIATE_TEST_SUITE_P(
    Asctime, ParseHttpDateTest,
    testing::Values(ParseCase{"Sun Nov  6 08:49:37 1994", kRfcExample},
                    ParseCase{"Sun Nov 6 08:49:37 1994", kRfcExample},
                    ParseCase{"Sun Nov 06 08:49:37 1994", kRfcExample},
                    ParseCase{"sun NOV  6 8:49:37.25 1994", kRfcExample},
                    ParseCase{"Sun Nov 16 08:49:37 1994", kRfcExample + 10 * 86400},
                    // The extra blank only before a one-digit day.
                    ParseCase{"Sun Nov  16 08:49:37 1994", std::nullopt},
                    ParseCase{"Sun Nov   6 08:49:37 1994", std::nullopt},
                    ParseCase{"Sun Nov  6 08:49:37 94", std::nullopt},
                    ParseCase{"Sun Nov  6 08:49:37 1994 ", std::nullopt},
                    ParseCase{"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
                    ParseCase{"Sun Nov  6 08:49:37 19945", std::nullopt},
                    ParseCase{"Sunday Nov  6 08:49:37 1994", std::nullopt},
                    ParseCase{"Sun Feb 29 00:00:00 2023", std::nullopt},
                    ParseCase{"Tue Feb 29 00:00:00 2000", 951782400},
                    ParseCase{"Sun Nov  0 08:49:37 1994", std::nullopt}));

// An abbreviation of the server's own zone carries that zone's offset. The zone is set
// for this process only and restored afterwards.
class LocalZoneTest : public testing::Test {
 protected:
  // TZ is saved only if it is set, then replaced by EST5EDT; tzset makes the C library reread TZ
  // so local zone lookups use the new zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "EST5EDT", 1);
    tzset();
  }
  // Restores the saved TZ, or removes it if it was unset before, then calls tzset again so later
  // tests run in the original zone.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset at SetUp, which lets TearDown tell an unset variable from one holding
  // an empty value.
  std::optional<std::string> saved_;
};

// Under EST5EDT a local 08:49:37 EST is 13:49:37 UTC, so the expected value is the UTC reading
// plus 5 * 3600; EDT adds 4 * 3600. 773484577 is 06 Jul 1994 08:49:37 read as UTC, playing the
// part kRfcExample plays for November.
TEST_F(LocalZoneTest, LocalAbbreviationsUseTheirOffset) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"Sunday, 06-Nov-94 08:49:37 EST", kRfcExample + 5 * 3600},
      {"Wednesday, 06-Jul-94 08:49:37 EDT", 773484577 + 4 * 3600},
      // Standard and daylight names both belong to the zone whatever the season.
      {"Wednesday, 06-Jul-94 08:49:37 EST", 773484577 + 5 * 3600},
      {"Sunday, 06-Nov-94 08:49:37 EDT", kRfcExample + 4 * 3600},
      // Other zones, and GMT itself, stay UTC.
      {"Sunday, 06-Nov-94 08:49:37 PST", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 UTC", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT-5", kRfcExample},
      // Only the RFC 850 form names a zone.
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
      {"Sun Nov  6 08:49:37 1994", kRfcExample},
  };
  for (const auto& c : cases) {
    std::int64_t got = 0;
    ASSERT_TRUE(ParseHttpDate(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  // IMF-fixdate allows only GMT, so an EST zone there fails even though EST belongs to the local
  // zone.
  std::int64_t got = 0;
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 EST", got));
}

// Each sample is formatted and parsed back and must return exactly the same seconds, including
// both ends of the range.
TEST(HttpDateRoundTrip, FormattedDatesParseBack) {
  const std::int64_t samples[] = {kHttpDateMinSeconds, -62135596800, -11670998400, -1, 0,
                                  1, kRfcExample, 951782400, 2147483647, 4102444800,
                                  kHttpDateMaxSeconds};
  for (std::int64_t s : samples) {
    std::int64_t back = 0;
    ASSERT_TRUE(ParseHttpDate(FormatHttpDate(s), back)) << FormatHttpDate(s);
    EXPECT_EQ(back, s) << FormatHttpDate(s);
    // The same text again (as revalidating clients send it) reads the same.
    back = 0;
    ASSERT_TRUE(ParseHttpDate(FormatHttpDate(s), back)) << FormatHttpDate(s);
    EXPECT_EQ(back, s) << FormatHttpDate(s);
  }
  // Every day of a leap-year span, to catch month-boundary slips on either side of 1970.
  for (std::int64_t day = -800; day <= 800; ++day) {
    // 3723 seconds is 01:02:03, so no time field is zero; day -1 gives -82677, Wed, 31 Dec 1969
    // 01:02:03 GMT. The 1601 days from -800 to 800 include the leap days of 1968 and 1972.
    const std::int64_t s = day * 86400 + 3723;
    std::int64_t back = 0;
    ASSERT_TRUE(ParseHttpDate(FormatHttpDate(s), back)) << FormatHttpDate(s);
    EXPECT_EQ(back, s) << FormatHttpDate(s);
  }
}

}  // namespace
}  // namespace srv
