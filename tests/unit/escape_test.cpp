/*
 * Tests three escapers. EscapeUrlPath percent-encodes bytes outside a fixed set kept in URL paths,
 * EscapeHtml turns the five markup-significant characters into entities, and EscapeRedirectElement
 * encodes only what would change where a redirect leads. The URL and HTML escapers each have an
 * Append form, and the parameterized tests require both forms to produce the same text.
 */
#include "util/escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace srv {
namespace {

struct EscapeCase {
  std::string in;
  std::string want;
};

class EscapeUrlPathTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeUrlPathTest, Encodes) {
  EXPECT_EQ(EscapeUrlPath(GetParam().in), GetParam().want);
  // Starting from "prefix/" shows that AppendEscapeUrlPath adds to the end of the string and keeps
  // what is already there.
  std::string out = "prefix/";
  AppendEscapeUrlPath(out, GetParam().in);
  EXPECT_EQ(out, "prefix/" + GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeUrlPathTest,
    testing::Values(
        EscapeCase{"", ""},
        EscapeCase{"AZaz09", "AZaz09"},
        EscapeCase{"-._~$&+,/:;=@", "-._~$&+,/:;=@"},
        EscapeCase{"a b", "a%20b"},
        EscapeCase{"%#?'!()", "%25%23%3F%27%21%28%29"},
        EscapeCase{"\"<>[]\\^`{|}*", "%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D%2A"},
        EscapeCase{std::string("\x00\x1f\x7f", 3), "%00%1F%7F"},
        // Each byte of a multi-byte character, upper-case hex.
        EscapeCase{"caf\xc3\xa9.txt", "caf%C3%A9.txt"},
        EscapeCase{"\xff", "%FF"},
        EscapeCase{"/dir/my file#1.html", "/dir/my%20file%231.html"}));

class EscapeHtmlTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeHtmlTest, Escapes) {
  EXPECT_EQ(EscapeHtml(GetParam().in), GetParam().want);
  std::string out = "<b>";
  AppendEscapeHtml(out, GetParam().in);
  EXPECT_EQ(out, "<b>" + GetParam().want);
}

// Quotes become numeric references (&#34; and &#39;), and text that is already escaped is escaped
// again, so "&amp;" turns into "&amp;amp;".
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeHtmlTest,
    testing::Values(EscapeCase{"", ""},
                    EscapeCase{"plain name.txt", "plain name.txt"},
                    EscapeCase{"&", "&amp;"},
                    EscapeCase{"<a href=\"x\">it's</a>",
                               "&lt;a href=&#34;x&#34;&gt;it&#39;s&lt;/a&gt;"},
                    EscapeCase{"&amp;", "&amp;amp;"},
                    // Everything else passes through, non-ASCII and control bytes included.
                    EscapeCase{"caf\xc3\xa9 %20 \t\n/\\", "caf\xc3\xa9 %20 \t\n/\\"},
                    EscapeCase{"''\"\"", "&#39;&#39;&#34;&#34;"}));

// Interior blanks, non-ASCII bytes, "&" and ":" stay as they are; "?", "#", "%", blanks at either
// end and control bytes such as tab and 0x7F are encoded.
TEST(EscapeRedirectElement, OnlyWhatWouldLeadElsewhereIsEncoded) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"my dir", "my dir"},
      {"caf\xc3\xa9 & co", "caf\xc3\xa9 & co"},
      {"q?x#y", "q%3Fx%23y"},
      {"pct%41", "pct%2541"},
      {" lead and trail ", "%20lead and trail%20"},
      {"tab\there\x7f", "tab%09here%7F"},
      {"a:b", "a:b"},  // the caller puts "./" before a directory name like this
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeRedirectElement(c.in), c.out) << c.in;
}

// Covers all 256 byte values. A byte found in keep must come back unchanged, and any other must
// become "%" and two upper-case hex digits, e.g. byte 32 becomes "%20".
TEST(EscapeUrlPath, EveryByteEitherKeptOrEncoded) {
  const std::string keep =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~$&+,/:;=@";
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::string got = EscapeUrlPath(in);
    if (keep.find(static_cast<char>(b)) != std::string::npos) {
      EXPECT_EQ(got, in) << b;
    } else {
      // Three characters plus the terminating null.
      char want[4];
      std::snprintf(want, sizeof want, "%%%02X", b);
      EXPECT_EQ(got, want) << b;
    }
  }
}

}  // namespace
}  // namespace srv
