/*
 * Tests ContentSniffer::Detect, which maps the leading bytes of a body to a media type string. One
 * parameterized test runs a table of named cases, grouped by kind of match: HTML tags, XML, exact
 * signatures, byte-order marks, media and font signatures, the MP4 box check, the text-or-binary
 * fallback and the 512-byte window. The Mp4 helper builds ftyp boxes for that table. Separate
 * tests check that the first matching rule wins, that the returned view outlives the input, that
 * no single byte yields an empty answer, and that bytes past 512 never change the result.
 */
#include "mediatype/content_sniffer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace srv {
namespace {

using namespace std::string_literals;

// Expected results shared by many rows; rarer media types are written out in the rows that use
// them.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// One table row: name labels failures and becomes the test name, data is the input, want is the
// expected media type.
struct Case {
  const char* name;
  std::string data;
  std::string_view want;
};

// Builds an MP4-style header: box_size as four big-endian bytes, then "ftyp", then brands, then
// the string is zero-padded or cut to total bytes. Mp4(24, ...) starts 00 00 00 18 "ftyp", and a
// box_size of 512 starts 00 00 02 00, which is why that row is detected as an icon.
std::string Mp4(std::uint32_t box_size, std::string brands, std::size_t total) {
  std::string s;
  s += static_cast<char>(box_size >> 24);
  s += static_cast<char>(box_size >> 16);
  s += static_cast<char>(box_size >> 8);
  s += static_cast<char>(box_size);
  s += "ftyp";
  s += brands;
  // resize also truncates when brands runs past total, so total alone fixes the length of the
  // input.
  s.resize(total, '\0');
  return s;
}

class SnifferCases : public ::testing::TestWithParam<Case> {};

TEST_P(SnifferCases, Detects) {
  const Case& c = GetParam();
  EXPECT_EQ(ContentSniffer::Detect(c.data), c.want) << c.name;
  // The second call on the same data must give the same answer, so a result may not depend on an
  // earlier call.
  EXPECT_EQ(ContentSniffer::Detect(c.data), c.want) << c.name;
}

// clang-format off
const Case kCases[] = {
    // Empty and white-space-only input is text.
    {"empty", "", kText},
    {"white space only", " \t\n\x0C\r", kText},
    {"vertical tab is binary", "\x0B", kBinary},
    {"vertical tab is not white space before a tag", "\x0B<html>", kBinary},

    // Tag rows: leading white space skipped, letters in any case, terminator required.
    {"doctype", "<!DOCTYPE HTML>", kHtml},
    {"doctype lower", "<!doctype html>", kHtml},
    {"doctype needs the inner space", "<!DOCTYPEXHTML>", kText},
    {"html after two spaces", "  <html>", kHtml},
    {"html after all white space kinds", "\t\n\x0C\r <html>", kHtml},
    {"mixed case with attribute", "<HtMl lang=x>", kHtml},
    {"head", "<head>", kHtml},
    {"script", "<script src=x>", kHtml},
    {"iframe", "<IFRAME>", kHtml},
    {"h1", "<h1>", kHtml},
    {"div", "<div>", kHtml},
    {"font", "<font>", kHtml},
    {"table", "<table>", kHtml},
    {"a", "<a href=x>", kHtml},
    {"style", "<style>", kHtml},
    {"title", "<title>", kHtml},
    {"b", "<b>", kHtml},
    {"body", "<body>", kHtml},
    {"br", "<br>", kHtml},
    {"p", "<p>", kHtml},
    {"p with space", "<p class=x>", kHtml},
    {"comment", "<!-- x -->", kHtml},
    {"comment needs terminator", "<!---->", kText},
    {"html alone", "<html", kText},
    {"html then line feed", "<html\n", kText},
    {"html then tab", "<html\t>", kText},
    {"br slash", "<br/>", kText},
    {"h2", "<h2>", kText},
    {"pre", "<pre>", kText},
    {"html then binary", "<html\x01", kBinary},
    {"tag case flip only for letters", "<H\x11>", kBinary},
    // Clearing bit 0x20 must not let a non-letter stand in for a letter pattern byte:
    // 0xC8 & 0xDF is 0xC8, not "H".
    {"high byte is not a letter", "<\xC8TML>", kText},
    {"html in the middle is not html", "x<html>", kText},

    // XML: masked with white-space skip, no terminator, exact case.
    {"xml after white space", "\n  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
    {"xmlx", "<?xmlx", "text/xml; charset=utf-8"},
    {"xml alone", "<?xml", "text/xml; charset=utf-8"},
    {"XML upper", "<?XML version", kText},
    {"xml short", "<?xm", kText},

    // Exact rows never skip white space.
    {"pdf", "%PDF-1.7\n\x01", "application/pdf"},
    {"pdf after space binary", " %PDF-1.7\x01", kBinary},
    {"pdf after space text", " %PDF-1.7", kText},
    {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
    {"postscript short", "%!PS-Adobe", kText},

    // Byte-order marks: two or three bytes compared, four needed.
    {"fe ff alone", "\xFE\xFF", kText},
    {"fe ff 00 41", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
    {"fe ff three bytes", "\xFE\xFF\x00"s, kBinary},
    {"ff fe 41 00", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
    {"ff fe alone", "\xFF\xFE", kText},
    {"utf-8 bom", "\xEF\xBB\xBFhi", kText},
    {"utf-8 bom then binary", "\xEF\xBB\xBF\x00"s, kText},
    {"utf-8 bom three bytes then binary check", "\xEF\xBB\xBF", kText},
    {"bom after white space is not a bom", " \xFE\xFF\x00\x41"s, kBinary},

    // Images.
    {"icon 1", "\x00\x00\x01\x00"s, "image/x-icon"},
    {"icon 2", "\x00\x00\x02\x00rest"s, "image/x-icon"},
    {"icon short", "\x00\x00\x01"s, kBinary},
    {"bmp", "BM", "image/bmp"},
    {"bmp after space", " BM", kText},
    {"gif87a", "GIF87a", "image/gif"},
    {"gif89a", "GIF89a\x01", "image/gif"},
    {"gif88a", "GIF88a", kText},
    {"webp", "RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"},
    {"webp twelve bytes", "RIFF\x01\x02\x03\x04WEBP"s, kBinary},
    {"webp fourteen bytes", "RIFFabcdWEBPVP"s, "image/webp"},
    {"png", "\x89PNG\x0D\x0A\x1A\x0A\x00"s, "image/png"},
    {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},

    // Audio and video.
    {"snd", ".snd\x00"s, "audio/basic"},
    {"aiff", "FORM\x00\x00\x00\x00" "AIFF"s, "audio/aiff"},
    {"aiff any size bytes", "FORMabcdAIFF", "audio/aiff"},
    {"id3", "ID3\x03", "audio/mpeg"},
    {"ogg", "OggS\x00\x02"s, "application/ogg"},
    {"ogg needs the zero", "OggS\x01", kBinary},
    {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
    {"midi wrong length", "MThd\x00\x00\x00\x07"s, kBinary},
    {"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
    {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
    {"riff other", "RIFF\x10\x00\x00\x00XXXX"s, kBinary},
    {"webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},

    // MP4 box test.
    {"mp4 compatible brand at 16", Mp4(24, "isom\x00\x00\x02\x00mp41"s, 24), "video/mp4"},
    {"mp4 major brand", Mp4(16, "mp42\x00\x00\x00\x00"s, 16), "video/mp4"},
    {"mp4 only at 12 is not looked at", Mp4(24, "isommp41isom"s, 24), kBinary},
    {"mp4 brand past the box", Mp4(16, "isom\x00\x00\x00\x00mp41"s, 24), kBinary},
    {"mp4 box size not multiple of 4", Mp4(22, "isom\x00\x00\x00\x00mp41"s, 24), kBinary},
    {"mp4 box larger than input", Mp4(28, "isom\x00\x00\x00\x00mp41"s, 24), kBinary},
    {"mp4 box larger than 512", Mp4(516, "isom\x00\x00\x00\x00mp41"s, 600), kBinary},
    {"mp4 box of 508", Mp4(508, "isom\x00\x00\x00\x00mp41"s, 508), "video/mp4"},
    {"mp4 brand in the last slot", Mp4(28, "isom\x00\x00\x00\x00isomisommp41"s, 28), "video/mp4"},
    // A box of exactly 512 bytes starts 00 00 02 00: the icon row comes first.
    {"box of 512 is an icon", Mp4(512, "isom\x00\x00\x00\x00mp41"s, 512), "image/x-icon"},
    {"mp4 box zero", Mp4(0, "mp41"s, 12), kBinary},
    {"mp4 wrong box type", "\x00\x00\x00\x10" "ftyz" "mp41xxxx"s, kBinary},
    {"mp4 eleven bytes", "\x00\x00\x00\x08" "ftypmp4"s, kBinary},

    // Fonts, archives, wasm.
    {"eot", std::string(34, 'x') + "LP", "application/vnd.ms-fontobject"},
    {"eot any bytes before", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
    {"eot too short", std::string(33, 'x') + "LP", kText},
    {"eot wrong place", std::string(35, 'x') + "LP", kText},
    {"ttf", "\x00\x01\x00\x00"s, "font/ttf"},
    {"otf", "OTTO", "font/otf"},
    {"ttc", "ttcf", "font/collection"},
    {"woff", "wOFF", "font/woff"},
    {"woff2", "wOF2", "font/woff2"},
    {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
    {"zip", "PK\x03\x04", "application/zip"},
    {"rar 4", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
    {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
    {"rar other", "Rar!\x1A\x07\x02"s, kBinary},
    {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},

    // Text row.
    {"plain", "Hello, world!\n", kText},
    {"escape is text", "\x1B[1m bold", kText},
    {"zero is binary", "abc\x00"s, kBinary},
    {"high bytes are text", "\x80\xFF\xC3\xA4", kText},
    {"0x1C is binary", "\x1C", kBinary},
    {"0x0E is binary", "\x0E", kBinary},
    {"0x08 is binary", "\x08", kBinary},
    {"0x7F is text", "\x7F", kText},
    {"no row", "\x00\x01\x02\x03"s, kBinary},

    // Only the first 512 bytes count.
    {"binary past 512", std::string(550, 'a') + '\x00' + std::string(49, 'a'), kText},
    {"binary at 511", std::string(511, 'a') + '\x00', kBinary},
    {"binary at 512", std::string(512, 'a') + '\x00', kText},
    {"tag terminator at 512 is cut", std::string(507, ' ') + "<html>", kText},
    {"tag terminator at 511", std::string(506, ' ') + "<html>", kHtml},
    {"white space past 512", std::string(600, ' ') + "\x00", kText},
};
// clang-format on

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  // Test names may hold only letters, digits and underscores, so every other byte of the case name
  // becomes '_'. The cast to unsigned char keeps std::isalnum defined for bytes above 0x7F.
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  // The index suffix keeps names unique even if two case names turn into the same sanitized text.
  return name + "_" + std::to_string(info.index);
}

// Each row of kCases becomes one instance. In the window rows, 506 spaces plus "<html>" put '>' at
// index 511, inside the window, and give HTML. With 507 spaces it lands at 512, is cut off, and
// the input reads as text.
INSTANTIATE_TEST_SUITE_P(Table, SnifferCases, ::testing::ValuesIn(kCases), CaseName);

// The first matching row decides: a tag row comes before the text row, an exact row before
// the text row even when the rest is text, and MP4 before the text row.
TEST(ContentSnifferTest, OrderOfRows) {
  // The XML row matches the leading "<?xml"; the later "<html>" plays no part, because a tag only
  // counts at the start after white space.
  EXPECT_EQ(ContentSniffer::Detect("<?xml <html>"), "text/xml; charset=utf-8");
  EXPECT_EQ(ContentSniffer::Detect("<html><?xml"), kHtml);
  // "BM" at the start settles the answer as image/bmp even though every byte would also pass the
  // text row.
  EXPECT_EQ(ContentSniffer::Detect("BM plain text"), "image/bmp");
  EXPECT_EQ(ContentSniffer::Detect("OTTO is text"), "font/otf");
}

TEST(ContentSnifferTest, ResultIsStaticAndNeverEmpty) {
  std::string data = "<html>";
  // result is taken before data is overwritten and compared afterwards, so the view must point at
  // storage that is not the input's.
  const std::string_view result = ContentSniffer::Detect(data);
  data.assign(100, '\x00');
  EXPECT_EQ(result, kHtml);
  // Each of the 256 one-byte inputs must produce a non-empty media type.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_FALSE(ContentSniffer::Detect(one).empty()) << b;
  }
}

TEST(ContentSnifferTest, ReadsNoFurtherThan512Bytes) {
  // A view whose bytes past 512 are deliberately different: the answer must not change.
  std::string data(1024, 'a');
  // The reference answer comes from exactly the first 512 bytes, all 'a'.
  const std::string_view first = ContentSniffer::Detect(std::string_view(data).substr(0, 512));
  // A zero byte at offset 700 would make the input binary if it were read, so the full view
  // matching the 512-byte answer shows nothing past the window is looked at.
  data[700] = '\x00';
  EXPECT_EQ(ContentSniffer::Detect(data), first);
}

}  // namespace
}  // namespace srv
