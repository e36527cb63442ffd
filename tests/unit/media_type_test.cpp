/*
 * Tests ParseMediaType, FormatMediaType, the MediaType parameter helpers, IsMediaTypeToken and the
 * Unicode helpers LowerCase and TrimUnicodeSpace. Parse cases check that the type and parameter
 * names come back lower-cased, that parameters are sorted and that duplicate names fail the parse.
 * They also check that extended and continuation parameters are decoded or dropped. Format cases
 * also parse their output back and compare it with the input, its parameters sorted, so every
 * serialisation form must read back as the value it came from.
 */
#include "mediatype/media_type.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "mediatype/unicode_text.h"

namespace srv {
namespace {

using namespace std::string_literals;
using Params = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// Kept in namespace srv outside the anonymous one, because argument-dependent lookup searches srv
// for a PrintTo when gtest prints a MediaType.
void PrintTo(const MediaType& m, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(m.type) << ", " << ::testing::PrintToString(m.params) << "}";
}

namespace {

// type and params are compared only when ok is true.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  std::string type;
  Params params;
};

// Turns a case name into a gtest parameter name: each non-alphanumeric byte becomes '_' and the
// index is appended so names stay unique. Example: "single token" at index 4 gives
// "single_token_4".
std::string Sanitize(const char* text, std::size_t index) {
  std::string name;
  for (const char* p = text; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + "_" + std::to_string(index);
}

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

// got.type is preset so the test can see that a failed parse writes nothing to the output.
TEST_P(ParseCases, Parses) {
  const ParseCase& c = GetParam();
  MediaType got;
  got.type = "untouched";
  const bool ok = ParseMediaType(c.text, got);
  ASSERT_EQ(ok, c.ok) << c.name;
  if (!ok) {
    EXPECT_EQ(got.type, "untouched") << "a failed parse leaves the output alone";
    return;
  }
  EXPECT_EQ(got.type, c.type) << c.name;
  EXPECT_EQ(got.params, c.params) << c.name;
}

// clang-format off
const ParseCase kParseCases[] = {
    // The type part.
    {"plain", "text/html", true, "text/html", {}},
    {"lower-cased", "TEXT/HTML", true, "text/html", {}},
    {"trimmed", " \t text/html \r\n", true, "text/html", {}},
    {"unicode space trimmed", "\xC2\xA0\xE2\x80\x83text/html\xE3\x80\x80\xC2\x85", true, "text/html", {}},
    {"single token", "text", true, "text", {}},
    {"token bytes", "%X%/y", true, "%x%/y", {}},
    {"unicode lower-casing reaches ascii", "\xC4\xB0mage/png", true, "image/png", {}},
    {"empty", "", false, "", {}},
    {"white space only", "   ", false, "", {}},
    {"missing subtype", "text/", false, "", {}},
    {"missing type", "/html", false, "", {}},
    {"two slashes", "text/html/x", false, "", {}},
    {"space inside", "text /html", false, "", {}},
    {"trailing garbage", "text/html x", false, "", {}},
    {"separator in type", "te@xt/html", false, "", {}},
    {"non-ascii in type", "t\xC3\xA4xt/html", false, "", {}},
    {"vertical tab trimmed", "\x0Btext/html\x0B", true, "text/html", {}},
    {"lone 0xA0 byte is not space", "\xA0text/html", false, "", {}},
    {"zero width space is not space", "\xE2\x80\x8Btext/html", false, "", {}},

    // Parameters.
    {"token value", "text/plain; charset=utf-8", true, "text/plain", {{"charset", "utf-8"}}},
    {"name lower-cased, value kept", "text/plain;CharSet=UTF-8", true, "text/plain", {{"charset", "UTF-8"}}},
    {"space around equals", "a/b ;  c = d ", true, "a/b", {{"c", "d"}}},
    {"unicode space between", "a/b;\xE2\x80\x83" "c=d", true, "a/b", {{"c", "d"}}},
    {"params sorted", "a/b; z=1; a=2; m=3", true, "a/b", {{"a", "2"}, {"m", "3"}, {"z", "1"}}},
    {"quoted", "a/b; c=\"x y\"", true, "a/b", {{"c", "x y"}}},
    {"quoted empty", "a/b; c=\"\"", true, "a/b", {{"c", ""}}},
    {"quoted separators", "a/b; c=\"a;b=c,d\"", true, "a/b", {{"c", "a;b=c,d"}}},
    {"escaped quote", "a/b; c=\"a\\\"b\"", true, "a/b", {{"c", "a\"b"}}},
    {"escaped backslash", "a/b; c=\"a\\\\b\"", true, "a/b", {{"c", "a\\b"}}},
    {"backslash before letter is literal", "a/b; c=\"C:\\dir\\x\"", true, "a/b", {{"c", "C:\\dir\\x"}}},
    {"backslash at end of quoted", "a/b; c=\"x\\\"", false, "", {}},
    {"quoted tab kept", "a/b; c=\"a\tb\"", true, "a/b", {{"c", "a\tb"}}},
    {"quoted CR fails", "a/b; c=\"a\rb\"", false, "", {}},
    {"quoted LF fails", "a/b; c=\"a\nb\"", false, "", {}},
    {"unterminated quote", "a/b; c=\"abc", false, "", {}},
    {"empty unquoted value", "a/b; c=", false, "", {}},
    {"empty unquoted value then more", "a/b; c=; d=e", false, "", {}},
    {"missing equals", "a/b; c", false, "", {}},
    {"missing name", "a/b; =d", false, "", {}},
    {"missing semicolon", "a/b; c=d e=f", false, "", {}},
    {"parameter garbage", "image/png; x", false, "", {}},
    {"value then garbage", "a/b; c=d x", false, "", {}},
    {"quoted then garbage", "a/b; c=\"d\"x", false, "", {}},
    {"quoted then parameter", "a/b; c=\"d\";e=f", true, "a/b", {{"c", "d"}, {"e", "f"}}},

    // The lone ";" rule.
    {"trailing semicolon", "image/png;", true, "image/png", {}},
    {"trailing semicolon with spaces", "image/png ; ", true, "image/png", {}},
    {"trailing semicolon after parameter", "a/b; c=d;", true, "a/b", {{"c", "d"}}},
    {"trailing semicolon unicode space", "a/b;\xC2\xA0", true, "a/b", {}},
    {"two semicolons", "image/png;;", false, "", {}},
    {"semicolon then parameter after empty", "image/png; ; c=d", false, "", {}},
    {"semicolon then garbage", "image/png; ;x", false, "", {}},

    // Duplicates.
    {"duplicate", "a/b; c=1; c=2", false, "", {}},
    {"duplicate same value", "a/b; c=1; c=1", false, "", {}},
    {"duplicate differing case", "a/b; c=1; C=2", false, "", {}},
    {"duplicate extended", "a/b; c*=utf-8''x; c*=utf-8''x", false, "", {}},
    {"duplicate continuation", "a/b; c*0=x; c*0=y", false, "", {}},

    // RFC 2231.
    {"extended us-ascii", "a/b; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A", true, "a/b",
     {{"title", "This is ***fun***"}}},
    {"extended utf-8 any case", "a/b; t*=UTF-8''%e2%82%AC", true, "a/b", {{"t", "\xE2\x82\xAC"}}},
    {"extended other charset dropped", "a/b; t*=iso-8859-1''abc", true, "a/b", {}},
    {"extended without charset dropped", "a/b; t*=''abc", true, "a/b", {}},
    {"extended without apostrophes dropped", "a/b; t*=abc", true, "a/b", {}},
    {"extended bad percent dropped", "a/b; t*=utf-8''%ZZ", true, "a/b", {}},
    {"extended truncated percent dropped", "a/b; t*=utf-8''a%4", true, "a/b", {}},
    {"extended quoted", "a/b; t*=\"utf-8'en'a%20b\"", true, "a/b", {{"t", "a b"}}},
    {"extended value keeps later apostrophes", "a/b; t*=utf-8''it's", true, "a/b", {{"t", "it's"}}},
    {"extended replaces plain", "a/b; t=1; t*=utf-8''2", true, "a/b", {{"t", "2"}}},
    {"dropped extended keeps plain", "a/b; t=1; t*=koi8-r''2", true, "a/b", {{"t", "1"}}},
    {"continuations", "a/b; t*0=\"foo \"; t*1=bar", true, "a/b", {{"t", "foo bar"}}},
    {"continuations out of order", "a/b; t*1=bar; t*0=foo", true, "a/b", {{"t", "foobar"}}},
    {"encoded continuations", "a/b; t*0*=utf-8''a%20b; t*1=c; t*2*=%21", true, "a/b", {{"t", "a bc!"}}},
    {"continuation gap stops", "a/b; t*0=a; t*2=c", true, "a/b", {{"t", "a"}}},
    {"continuation without zero", "a/b; t*1=x", true, "a/b", {}},
    {"continuation other charset drops piece 0", "a/b; t*0*=iso-8859-1''a; t*1=b", true, "a/b", {{"t", "b"}}},
    {"continuation bad percent drops piece", "a/b; t*0=a; t*1*=%G0; t*2=c", true, "a/b", {{"t", "ac"}}},
    {"single extended wins over continuations", "a/b; t*=utf-8''x; t*0=y", true, "a/b", {{"t", "x"}}},
    {"plain and starred piece are not duplicates", "a/b; t*0=a; t*0*=utf-8''b", true, "a/b", {{"t", "a"}}},
    {"no leading zeros", "a/b; t*00=a", true, "a/b", {}},
    {"odd star name ignored", "a/b; t*x=1", true, "a/b", {}},
    {"star name upper case", "a/b; T*=UTF-8''x", true, "a/b", {{"t", "x"}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ParseCases, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return Sanitize(info.param.name, info.index); });

// A MediaType and the exact text FormatMediaType must produce for it.
struct FormatCase {
  const char* name;
  MediaType media_type;
  std::string want;
};

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatMediaType(c.media_type), c.want) << c.name;
  // What the serialisation writes reads back as the same media type.
  MediaType back;
  ASSERT_TRUE(ParseMediaType(c.want, back)) << c.want;
  MediaType sorted = c.media_type;
  // Parsing returns parameters sorted, so the input is sorted before comparing; std::sort orders
  // the pairs by name, then value.
  std::sort(sorted.params.begin(), sorted.params.end());
  EXPECT_EQ(back, sorted) << c.want;
}

// clang-format off
const FormatCase kFormatCases[] = {
    {"no parameters", {"text/plain", {}}, "text/plain"},
    {"single token type", {"text", {}}, "text"},
    {"token", {"text/plain", {{"charset", "utf-8"}}}, "text/plain; charset=utf-8"},
    {"sorted names", {"a/b", {{"z", "1"}, {"a", "2"}, {"b-", "3"}, {"b", "4"}}}, "a/b; a=2; b=4; b-=3; z=1"},
    {"quoted space", {"a/b", {{"c", "x y"}}}, "a/b; c=\"x y\""},
    {"quoted separators", {"a/b", {{"c", "a;b"}}}, "a/b; c=\"a;b\""},
    {"quoted escapes", {"a/b", {{"c", "a\"b\\c"}}}, "a/b; c=\"a\\\"b\\\\c\""},
    {"quoted empty", {"a/b", {{"c", ""}}}, "a/b; c=\"\""},
    {"tab is quoted, not encoded", {"a/b", {{"c", "a\tb"}}}, "a/b; c=\"a\tb\""},
    {"non-ascii extended", {"a/b", {{"c", "\xE2\x82\xAC"}}}, "a/b; c*=utf-8''%E2%82%AC"},
    {"control extended", {"a/b", {{"c", "a b\n"}}}, "a/b; c*=utf-8''a%20b%0A"},
    {"DEL extended", {"a/b", {{"c", "\x7F"}}}, "a/b; c*=utf-8''%7F"},
    {"extended escapes specials",
     {"a/b", {{"c", "\xC3\xA4*'%()<>@,;:\\\"/[]?=~!#$&+-.^_`{|}"}}},
     "a/b; c*=utf-8''%C3%A4%2A%27%25%28%29%3C%3E%40%2C%3B%3A%5C%22%2F%5B%5D%3F%3D~!#$&+-.^_`{|}"},
    {"mixed forms", {"text/plain", {{"charset", "utf-8"}, {"format", "flowed"}, {"title", "\xC3\xA9t\xC3\xA9"}}},
     "text/plain; charset=utf-8; format=flowed; title*=utf-8''%C3%A9t%C3%A9"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, FormatCases, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return Sanitize(info.param.name, info.index); });

// Sorting compares raw bytes, so "B" (0x42) comes before "a" (0x61); names are written as given
// and not lower-cased.
TEST(MediaTypeTest, FormatSortsNamesByByte) {
  // Names are written as given (a parsed type has them in lower case already).
  const MediaType m{"a/b", {{"z", "1"}, {"a", "2"}, {"B", "3"}}};
  EXPECT_EQ(FormatMediaType(m), "a/b; B=3; a=2; z=1");
}

// Parse, format and parse again must give an equal MediaType, and formatting that result must
// repeat the same text. The second text splits one UTF-8 character's bytes across two encoded
// continuation pieces. The third carries NUL, CR and LF, which only the extended form can hold.
TEST(MediaTypeTest, ParseFormatRoundTrip) {
  const char* texts[] = {
      "TEXT/Plain; Format=Flowed; charset=\"utf-8\"",
      "a/b; t*0*=utf-8''%E2%82; t*1*=%AC; x=\"a b\"",
      "a/b; t*=utf-8''%00%0D%0A",
      "multipart/form-data; boundary=\"--a b--\"",
  };
  for (const char* text : texts) {
    MediaType first;
    ASSERT_TRUE(ParseMediaType(text, first)) << text;
    const std::string formatted = FormatMediaType(first);
    MediaType second;
    ASSERT_TRUE(ParseMediaType(formatted, second)) << formatted;
    EXPECT_EQ(first, second) << text << " -> " << formatted;
    EXPECT_EQ(FormatMediaType(second), formatted);
  }
}

// SetParam inserts a new name at its sorted place ("a" < "charset" < "format") and replaces the
// value of an existing name in place; Param answers a pointer to the value, or nullptr when the
// name is absent.
TEST(MediaTypeTest, SetParamReplacesAndKeepsOrder) {
  MediaType m{"text/plain", {{"a", "1"}, {"format", "flowed"}}};
  m.SetParam("charset", "utf-8");
  EXPECT_EQ(m.params, (Params{{"a", "1"}, {"charset", "utf-8"}, {"format", "flowed"}}));
  m.SetParam("charset", "x");
  EXPECT_EQ(*m.Param("charset"), "x");
  EXPECT_EQ(m.Param("missing"), nullptr);
}

// A token is non-empty and made only of visible ASCII other than the separators; each rejected
// byte is appended to "a" so that it alone can fail the check.
TEST(MediaTypeTest, Tokens) {
  EXPECT_TRUE(IsMediaTypeToken("abc-1.2+x%'*!#$&^_`{|}~"));
  EXPECT_FALSE(IsMediaTypeToken(""));
  for (const char c : std::string("()<>@,;:\\\"/[]?= \t\x7F\x1F\x80"s)) {
    EXPECT_FALSE(IsMediaTypeToken(std::string("a") + c)) << static_cast<int>(c);
  }
}

// LowerCase maps one code point to one code point, so the byte length can change (three bytes
// become one for the Kelvin sign). Invalid and overlong sequences are copied byte for byte rather
// than decoded.
TEST(UnicodeTextTest, LowerCase) {
  EXPECT_EQ(LowerCase(".HTML"), ".html");
  EXPECT_EQ(LowerCase("A-Z_[@]"), "a-z_[@]");
  EXPECT_EQ(LowerCase(".\xC3\x84\xC3\x96"), ".\xC3\xA4\xC3\xB6");  // ÄÖ -> äö
  EXPECT_EQ(LowerCase("\xC4\xB0"), "i");                           // İ -> i (simple mapping)
  EXPECT_EQ(LowerCase("\xE2\x84\xAA"), "k");                       // Kelvin sign -> k
  EXPECT_EQ(LowerCase("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");    // ΣΑ -> σα, no final sigma
  EXPECT_EQ(LowerCase("\xD0\x96"), "\xD0\xB6");                    // Ж -> ж
  EXPECT_EQ(LowerCase("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");    // Deseret, 4 bytes
  EXPECT_EQ(LowerCase("\xE1\xBA\x9E"), "\xC3\x9F");                // ẞ -> ß
  EXPECT_EQ(LowerCase("\xC7\x85"), "\xC7\x86");                    // ǅ -> ǆ (title case)
  EXPECT_EQ(LowerCase("\xC3\x9F"), "\xC3\x9F");                    // ß has no lower case
  // Bytes that are not UTF-8 stay as they are, around lower-cased characters.
  EXPECT_EQ(LowerCase("A\xC3(\xC3\x84\xFF\xED\xA0\x80Z"), "a\xC3(\xC3\xA4\xFF\xED\xA0\x80z");
  EXPECT_EQ(LowerCase("\xC3"), "\xC3");
  EXPECT_EQ(LowerCase("\xC0\x81"), "\xC0\x81");  // overlong
}

// TrimUnicodeSpace strips ASCII whitespace, vertical tab and form feed included, plus UTF-8
// encoded Unicode spaces, from both ends only. Bytes that are not a complete sequence are not
// space. At 711 the final complete sequence is trimmed while the stray byte before it stays.
TEST(UnicodeTextTest, WhiteSpace) {
  EXPECT_EQ(TrimUnicodeSpace("\t\n\x0B\x0C\r x "
                             "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
                             "\xE2\x81\x9F\xE3\x80\x80"),
            "x");
  EXPECT_EQ(TrimUnicodeSpace("\xE2\x80\x8Bx\xE2\x80\x8B"),
            "\xE2\x80\x8Bx\xE2\x80\x8B");         // U+200B is not space
  EXPECT_EQ(TrimUnicodeSpace("x\x85"), "x\x85");  // lone byte
  EXPECT_EQ(TrimUnicodeSpace("x\xA0 "), "x\xA0");
  EXPECT_EQ(TrimUnicodeSpace("\xE2\xC2\xA0"), "\xE2");
  EXPECT_EQ(TrimUnicodeSpace("  "), "");
}

}  // namespace
}  // namespace srv
