/*
 * Tests MediaTypeTable, which answers an extension with a Content-Type string from a built-in set
 * merged with rows read from a MediaTypeSource. FakeSource plays the source in memory and counts
 * its calls. The tests expect the table to fill once, at the first Lookup: it calls ListNames,
 * then ReadContentType for each listed name. Each usable row goes into an exact-case table and a
 * lower-case table, with later rows overwriting earlier ones. Registry text passes a charset rule,
 * and a failed listing leaves only the built-ins. Further tests cover UTF-16 registry decoding and
 * MimeTypesFileSource, which reads a mime.types style file.
 */
#include "mediatype/media_type_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/mediatype_source.h"
#include "platform/posix/mediatype_source.h"

namespace srv {
namespace {

using Kind = platform::MediaTypeSource::ValueKind;
using Value = platform::MediaTypeSource::ContentType;

// A registry in memory: names in listing order, each with its "Content Type" outcome.
class FakeSource final : public platform::MediaTypeSource {
 public:
  // One listed name and the outcome ReadContentType gives for it; the same name may be added twice
  // so listing-order tests can repeat it.
  struct Key {
    std::string name;
    Value value;
  };

  // Appends in listing order and returns *this so rows chain; text defaults to empty for kinds
  // that carry none, such as kCannotOpen.
  FakeSource& Add(std::string name, Kind kind, std::string text = {}) {
    keys_.push_back({std::move(name), {kind, std::move(text)}});
    return *this;
  }
  // Shorthand for a string-valued row, the only kind whose text the table can enter.
  FakeSource& Sz(std::string name, std::string text) {
    return Add(std::move(name), Kind::kString, std::move(text));
  }

  // The listing fails after this many names were listed.
  void FailListingAfter(std::size_t n) { fail_after_ = n; }
  // The sleep in ListNames keeps the first fill running long enough for concurrent first lookups
  // to arrive while it is still in progress.
  void DelayListing(std::chrono::milliseconds d) { delay_ = d; }

  // Counts the call, sleeps, then appends names until index fail_after_ is reached and returns
  // false there. Example with four keys: fail_after_ 3 pushes three names and returns false at i
  // == 3; fail_after_ 4 pushes all four, leaves the loop, and returns 4 != 4, which is false.
  bool ListNames(std::vector<std::string>& names) const override {
    ++list_calls;
    std::this_thread::sleep_for(delay_);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i == fail_after_) return false;
      names.push_back(keys_[i].name);
    }
    return fail_after_ != keys_.size();  // failing after the last name fails too
  }

  // Counts the call, then scans from the back so that of duplicate names the last one added
  // answers.
  Value ReadContentType(const std::string& name) const override {
    ++read_calls;
    // Like a registry, a key exists once; the last one added under a name answers.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
      if (it->name == name) return it->value;
    }
    // A name never added answers like a key that cannot be opened, with empty text.
    return {Kind::kCannotOpen, {}};
  }

  // Atomic because the concurrency test has 32 threads reach the source; mutable because both
  // overrides are const.
  mutable std::atomic<int> list_calls{0};
  mutable std::atomic<int> read_calls{0};

 private:
  std::vector<Key> keys_;
  // SIZE_MAX means the listing never fails, since no index and no key count reaches it.
  std::size_t fail_after_ = SIZE_MAX;
  std::chrono::milliseconds delay_{0};
};

// The rows the table is expected to hold when the source adds nothing; keys are lower case, and
// the text types already carry charset=utf-8.
const std::map<std::string, std::string> kBuiltIns = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// Checks that every built-in row still answers its built-in text; streaming ext names the failing
// row.
void ExpectBuiltInsOnly(MediaTypeTable& table) {
  for (const auto& [ext, text] : kBuiltIns) EXPECT_EQ(table.Lookup(ext), text) << ext;
}

// An empty source leaves exactly the built-ins; the size check catches a row added to or dropped
// from the map.
TEST(MediaTypeTableTest, BuiltInRows) {
  FakeSource source;
  MediaTypeTable table(source);
  ExpectBuiltInsOnly(table);
  EXPECT_EQ(kBuiltIns.size(), 16u);
}

// Lookup folds case but does not trim, so the key must be the whole extension with its leading
// dot; anything else misses with an empty answer.
TEST(MediaTypeTableTest, MissesAndCaseFolding) {
  FakeSource source;
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup(".HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(table.Lookup(".Json"), "application/json");
  EXPECT_EQ(table.Lookup(".PnG"), "image/png");
  EXPECT_EQ(table.Lookup(""), "");
  EXPECT_EQ(table.Lookup("."), "");
  EXPECT_EQ(table.Lookup(".gz"), "");
  EXPECT_EQ(table.Lookup("html"), "");
  EXPECT_EQ(table.Lookup(" .html"), "");
  EXPECT_EQ(table.Lookup(".html "), "");
  // The explicit length 6 keeps the trailing NUL byte in the view, so a match must compare the
  // full length rather than stop at the NUL.
  EXPECT_EQ(table.Lookup(std::string_view(".html\0", 6)), "");
  // Long ASCII and invalid UTF-8 take the slow path and simply miss.
  EXPECT_EQ(table.Lookup("." + std::string(100, 'H')), "");
  EXPECT_EQ(table.Lookup(".HTM\xC3"), "");
  EXPECT_EQ(table.Lookup(".\xFF\xFE"), "");
}

// Registry text fed to the table and the answer expected for it.
struct CharsetCase {
  std::string registry;
  std::string entered;  // "" when the name is skipped
};

// The cases show the rule. Text that fails ParseMediaType is skipped. Raw text that begins with
// lower-case "text/" and has no charset, or only an empty one, is parsed, given charset=utf-8 and
// reformatted. This lower-cases the type and the names and sorts the parameters. All other text is
// kept exactly as written. Example: "text/plain; format=flowed" has no charset, so charset sorts
// in before format. "Text/Plain" and " text/plain" fail the prefix test and stay raw, and an
// existing charset such as "UTF-8" keeps the raw text.
TEST(MediaTypeTableTest, CharsetRuleExamples) {
  const CharsetCase cases[] = {
      {"text/plain", "text/plain; charset=utf-8"},
      {"text/PLAIN", "text/plain; charset=utf-8"},
      {"text/plain; format=flowed", "text/plain; charset=utf-8; format=flowed"},
      {"text/plain; charset=\"\"", "text/plain; charset=utf-8"},
      {"text/csv; charset=windows-1252", "text/csv; charset=windows-1252"},
      {"Text/Plain", "Text/Plain"},
      {"image/png", "image/png"},
      {"image/png; x", ""},
      // More of the same rule.
      {"text/plain; charset=\"utf-8\"", "text/plain; charset=\"utf-8\""},
      {"text/plain;charset=UTF-8", "text/plain;charset=UTF-8"},
      {" text/plain", " text/plain"},
      {"text/plain ", "text/plain; charset=utf-8"},
      {"text/plain;", "text/plain; charset=utf-8"},
      {"text/x-Foo; Q=\"a b\"; z*=utf-8''%C3%A4", "text/x-foo; charset=utf-8; q=\"a b\"; z*=utf-8''%C3%A4"},
      {"text/plain; charset*=utf-8''", "text/plain; charset=utf-8"},
      {"text/plain; charset*=utf-8''latin1", "text/plain; charset*=utf-8''latin1"},
      {"text", "text"},  // parses (no subtype needed) but does not begin with "text/"
      {"application/json; charset=", ""},
      {"IMAGE/PNG", "IMAGE/PNG"},
      {"", ""},
  };
  // A fresh source and table per case, because a table fills only once.
  for (const CharsetCase& c : cases) {
    FakeSource source;
    source.Sz(".x", c.registry);
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".x"), c.entered) << "registry text: " << c.registry;
  }
}

// Two tables over different sources must keep their own answers across alternating and repeated
// lookups, including case-folded ones and misses.
TEST(MediaTypeTableTest, RepeatedAnswersStayWithTheirTable) {
  FakeSource a_source, b_source;
  a_source.Sz(".x", "text/a");
  b_source.Sz(".x", "image/b");
  MediaTypeTable a(a_source), b(b_source);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a.Lookup(".x"), "text/a; charset=utf-8");
    EXPECT_EQ(a.Lookup(".x"), "text/a; charset=utf-8");
    EXPECT_EQ(b.Lookup(".x"), "image/b");
    EXPECT_EQ(b.Lookup(".X"), "image/b");
    EXPECT_EQ(b.Lookup(".x"), "image/b");
    EXPECT_EQ(a.Lookup(""), "");
    EXPECT_EQ(b.Lookup(".y"), "");
  }
}

// A registry row replaces the built-in under its key in both tables, while the neighbouring
// built-in ".mjs" is untouched.
TEST(MediaTypeTableTest, RegistryReplacesBuiltIn) {
  FakeSource source;
  source.Sz(".js", "text/plain");
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup(".js"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.Lookup(".JS"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.Lookup(".mjs"), "text/javascript; charset=utf-8");
}

// Lookup tries the exact-case table first and then the lower-case table with the folded key. The
// registry row ".JPG" lands under ".JPG" and, folded, under ".jpg" in the lower-case table. ".Jpg"
// has no exact row, so it falls through to "image/pjpeg". The built-in exact-case ".jpg" row still
// answers ".jpg" first.
TEST(MediaTypeTableTest, ExactCaseAndLowerCaseTables) {
  FakeSource source;
  source.Sz(".JPG", "image/pjpeg");
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup(".JPG"), "image/pjpeg");
  EXPECT_EQ(table.Lookup(".Jpg"), "image/pjpeg");
  EXPECT_EQ(table.Lookup(".jPG"), "image/pjpeg");
  EXPECT_EQ(table.Lookup(".jpg"), "image/jpeg");  // the exact-case built-in row stays
}

// One lower-case registry key answers every spelling through the folded lookup.
TEST(MediaTypeTableTest, LowerCaseKeyServesEveryCase) {
  FakeSource source;
  source.Sz(".txt", "text/plain");
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup(".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.Lookup(".TXT"), "text/plain; charset=utf-8");
}

// Each row is entered under its own name in the exact-case table and under its folded name in the
// lower-case table, with later rows overwriting. In the first block ".Foo" then ".foo" leaves
// "a/second" under the folded key ".foo". In the second block ".Foo" comes last and overwrites it,
// so ".FOO" gets "a/second" from a different row.
TEST(MediaTypeTableTest, ReplacementFollowsListingOrder) {
  {
    FakeSource source;
    source.Sz(".Foo", "a/first").Sz(".foo", "a/second");
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".Foo"), "a/first");  // exact-case table
    EXPECT_EQ(table.Lookup(".foo"), "a/second");
    EXPECT_EQ(table.Lookup(".FOO"), "a/second");  // lower-case table: the later row
  }
  {
    FakeSource source;
    source.Sz(".foo", "a/first").Sz(".Foo", "a/second");
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".foo"), "a/first");
    EXPECT_EQ(table.Lookup(".Foo"), "a/second");
    EXPECT_EQ(table.Lookup(".FOO"), "a/second");
  }
  {
    // A registry row for ".HTML" replaces the built-in lower-case ".html" row, but not the
    // exact-case ".html" one.
    FakeSource source;
    source.Sz(".HTML", "a/b");
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".html"), "text/html; charset=utf-8");
    EXPECT_EQ(table.Lookup(".HTML"), "a/b");
    EXPECT_EQ(table.Lookup(".Html"), "a/b");
  }
}

// Only string-valued rows whose text parses add anything. Other kinds (even with plausible text),
// empty or blank strings, and text that fails to parse leave the built-in row in place. Names
// without a built-in stay missing.
TEST(MediaTypeTableTest, ValuesThatContributeNothing) {
  FakeSource source;
  source.Add(".png", Kind::kOtherType, "a/dword")
      .Sz(".gif", "")
      .Sz(".webp", "image/png; x")
      .Add(".svg", Kind::kCannotOpen, "a/b")
      .Add(".pdf", Kind::kMissing, "a/b")
      .Add(".gz", Kind::kOtherType, "application/gzip")
      .Sz(".tgz", "   ");
  MediaTypeTable table(source);
  ExpectBuiltInsOnly(table);
  EXPECT_EQ(table.Lookup(".gz"), "");
  EXPECT_EQ(table.Lookup(".tgz"), "");
}

// Expandable strings are used as plain text without expanding variables. The ".t" text starts with
// "text/", so the charset rule reformats it and lower-cases the whole type, including "%T%".
TEST(MediaTypeTableTest, ExpandStringIsUsedUnexpanded) {
  FakeSource source;
  source.Add(".e", Kind::kExpandString, "%X%/y").Add(".t", Kind::kExpandString, "text/%T%");
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup(".e"), "%X%/y");
  EXPECT_EQ(table.Lookup(".t"), "text/%t%; charset=utf-8");
}

// Only names of a dot followed by at least one byte are entered; a bare dot, the empty name, names
// without a leading dot and names with an inner dot are skipped.
TEST(MediaTypeTableTest, NamesThatAreNotExtensions) {
  FakeSource source;
  source.Sz(".", "a/dot").Sz(".a", "a/a").Sz("txtfile", "a/txt").Sz("", "a/empty").Sz("x.y", "a/xy");
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup("."), "");
  EXPECT_EQ(table.Lookup(".a"), "a/a");
  EXPECT_EQ(table.Lookup(".A"), "a/a");
  EXPECT_EQ(table.Lookup("txtfile"), "");
  EXPECT_EQ(table.Lookup(""), "");
  EXPECT_EQ(table.Lookup("x.y"), "");
}

TEST(MediaTypeTableTest, FailedListingDropsAllSourceRows) {
  // Failure before the first name, midway, and after the last name (4 equals the key count) all
  // drop every source row. No ReadContentType call happens, so rows are read only after a complete
  // listing.
  for (std::size_t fail_after : {0u, 1u, 3u, 4u}) {
    FakeSource source;
    source.Sz(".js", "text/plain").Sz(".txt", "text/plain").Sz(".gz", "application/gzip").Sz(".z", "a/z");
    source.FailListingAfter(fail_after);
    MediaTypeTable table(source);
    ExpectBuiltInsOnly(table);
    EXPECT_EQ(table.Lookup(".txt"), "") << fail_after;
    EXPECT_EQ(table.Lookup(".gz"), "") << fail_after;
    EXPECT_EQ(source.read_calls.load(), 0);
  }
}

// Names are folded with LowerCase, so non-ASCII letters fold in both the stored key and the
// looked-up one.
TEST(MediaTypeTableTest, NonAsciiExtensions) {
  {
    FakeSource source;
    source.Sz(".\xC3\xA4\xC3\xB6", "a/umlaut");  // .äö
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".\xC3\x84\xC3\x96"), "a/umlaut");  // .ÄÖ
    EXPECT_EQ(table.Lookup(".\xC3\xA4\xC3\x96"), "a/umlaut");  // .äÖ
    EXPECT_EQ(table.Lookup(".\xC3\xA4\xC3\xB6"), "a/umlaut");
  }
  {
    FakeSource source;
    source.Sz(".\xC3\x84\xC3\x96", "a/upper");  // .ÄÖ, entered under .äö in the lower-case table
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".\xC3\xA4\xC3\xB6"), "a/upper");
  }
  {
    // Upper case ASCII in a non-ASCII name is folded too; the Kelvin sign folds to "k".
    FakeSource source;
    source.Sz(".k\xC3\xA4", "a/k");
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".K\xC3\x84"), "a/k");
    EXPECT_EQ(table.Lookup(".\xE2\x84\xAA\xC3\xA4"), "a/k");
    // Dropping the last byte of the final character leaves an invalid sequence that folds to a
    // different key, so the lookup misses.
    EXPECT_EQ(table.Lookup(".K\xC3"), "");
  }
  {
    // A name with bytes that are not UTF-8: they stay as they are when lower-cased.
    FakeSource source;
    source.Sz(".A\xFF\xC3\x84", "a/raw");
    MediaTypeTable table(source);
    EXPECT_EQ(table.Lookup(".a\xFF\xC3\xA4"), "a/raw");
    EXPECT_EQ(table.Lookup(".A\xFF\xC3\x84"), "a/raw");
  }
}

// Constructing the table reads nothing. The first Lookup, even a miss, lists once and reads each
// listed name once, and later lookups touch the source no more. The view taken before a hundred
// more lookups must still compare equal, so entered strings do not move after the fill.
TEST(MediaTypeTableTest, FillsAtFirstLookupOnly) {
  FakeSource source;
  source.Sz(".txt", "text/plain");
  MediaTypeTable table(source);
  EXPECT_EQ(source.list_calls.load(), 0);
  EXPECT_EQ(table.Lookup(".nothing"), "");
  EXPECT_EQ(source.list_calls.load(), 1);
  EXPECT_EQ(source.read_calls.load(), 1);
  const std::string_view view = table.Lookup(".txt");
  for (int i = 0; i < 100; ++i) table.Lookup(".TXT");
  EXPECT_EQ(source.list_calls.load(), 1);
  EXPECT_EQ(source.read_calls.load(), 1);
  EXPECT_EQ(view, "text/plain; charset=utf-8");  // views stay valid
}

// Thirty-two threads are released together while the listing sleeps 50 ms, so all their first
// lookups meet an unfilled table. Exactly one listing and 201 reads (200 ".e" rows plus ".last")
// are expected, and every thread must see the whole table. Even threads use ".LAST" to go through
// the folded path.
TEST(MediaTypeTableTest, ConcurrentFirstLookupsSeeTheWholeTable) {
  FakeSource source;
  for (int i = 0; i < 200; ++i) source.Sz(".e" + std::to_string(i), "a/b" + std::to_string(i));
  source.Sz(".last", "text/last");
  source.DelayListing(std::chrono::milliseconds(50));
  MediaTypeTable table(source);

  constexpr int kThreads = 32;
  std::latch start(kThreads);
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Blocks until all kThreads threads have arrived, so the lookups start together.
      start.arrive_and_wait();
      const std::string ext = t % 2 == 0 ? ".LAST" : ".last";
      results[t] = std::string(table.Lookup(ext));
      // Thread t reads ".e" numbered 199 - t, which for t up to 31 is among the last rows listed.
      results[t] += "|" + std::string(table.Lookup(".e" + std::to_string(199 - t)));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(source.list_calls.load(), 1);
  EXPECT_EQ(source.read_calls.load(), 201);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], "text/last; charset=utf-8|a/b" + std::to_string(199 - t)) << t;
  }
}

// Default hands out one instance. Only answers that cannot depend on the machine's own rows are
// checked.
TEST(MediaTypeTableTest, DefaultIsOneInstance) {
  EXPECT_EQ(&MediaTypeTable::Default(), &MediaTypeTable::Default());
  // Whatever the machine's own rows, the built-in rows keep their exact-case keys unless
  // replaced; a miss is empty.
  EXPECT_EQ(MediaTypeTable::Default().Lookup(""), "");
  EXPECT_EQ(MediaTypeTable::Default().Lookup("."), "");
}

// UTF-16 data as the registry stores it.
TEST(RegistryTextTest, Utf16Decoding) {
  // Builds the byte buffer from ints so that values such as 0xE4 need no narrowing casts at each
  // call.
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
  };
  auto decode = [](const std::vector<std::uint8_t>& v) {
    return platform::RegistryStringToUtf8(v.data(), v.size());
  };
  EXPECT_EQ(decode({}), "");
  EXPECT_EQ(decode(bytes({'a', 0, '/', 0, 'b', 0})), "a/b");
  EXPECT_EQ(decode(bytes({'a', 0, '/', 0, 'b', 0, 0, 0})), "a/b");  // terminating NUL
  EXPECT_EQ(decode(bytes({'a', 0, 0, 0, 'b', 0})), "a");            // up to the first NUL
  EXPECT_EQ(decode(bytes({'a', 0, 'b'})), "a");                     // odd last byte ignored
  EXPECT_EQ(decode(bytes({'a'})), "");
  EXPECT_EQ(decode(bytes({0xE4, 0x00, 0xAC, 0x20})), "\xC3\xA4\xE2\x82\xAC");  // ä€
  EXPECT_EQ(decode(bytes({0x3D, 0xD8, 0x00, 0xDE})), "\xF0\x9F\x98\x80");      // surrogate pair
  EXPECT_EQ(decode(bytes({0x3D, 0xD8, 'x', 0})), "\xEF\xBF\xBDx");             // lone high surrogate
  EXPECT_EQ(decode(bytes({0x00, 0xDE})), "\xEF\xBF\xBD");                      // lone low surrogate
  const char16_t name[] = {u'.', u'\u00C4', 0, u'x'};
  // The length 4 covers the whole array, yet output stops at the NUL unit, so the 'x' after it is
  // not converted.
  EXPECT_EQ(platform::Utf16ToUtf8(name, 4), ".\xC3\x84");
}

// Each test writes its own temporary file named from the process id and test name, so concurrent
// runs and sibling tests do not share a path; TearDown deletes it.
class MimeTypesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("mime_types_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // Binary mode writes the text byte for byte, so the "\r\n" line ending reaches the parser
  // unchanged.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::filesystem::path path_;
};

// Each line is a type followed by whitespace-separated extensions, and '#' starts a comment at the
// line start or mid-line. Names come back with a leading dot in file order, each once, at its
// first appearance. Lines with no extensions and blank lines add nothing. For a repeated extension
// ReadContentType answers the type of its last line, with the extension's case kept as written.
TEST_F(MimeTypesFileTest, ListsExtensionsInFileOrder) {
  Write(
      "# comment line\n"
      "text/plain\t\ttxt asc  text\r\n"
      "image/x-foo foo # trailing comment bar\n"
      "application/x-lonely\n"
      "   \n"
      "#image/png png\n"
      "application/x-dup Dup\n"
      "video/x-two a b\n"
      "application/x-dup2 Dup");
  platform::MimeTypesFileSource source(path_.string());
  std::vector<std::string> names;
  ASSERT_TRUE(source.ListNames(names));
  EXPECT_EQ(names, (std::vector<std::string>{".txt", ".asc", ".text", ".foo", ".a", ".b", ".Dup"}));
  EXPECT_EQ(source.ReadContentType(".txt").kind, Kind::kString);
  EXPECT_EQ(source.ReadContentType(".txt").text, "text/plain");
  EXPECT_EQ(source.ReadContentType(".foo").text, "image/x-foo");
  EXPECT_EQ(source.ReadContentType(".Dup").text, "application/x-dup2");
  EXPECT_EQ(source.ReadContentType(".bar").kind, Kind::kCannotOpen);
  EXPECT_EQ(source.ReadContentType(".png").kind, Kind::kCannotOpen);

  // The file-backed table still folds case and keeps the built-ins the file does not name.
  MediaTypeTable table(source);
  EXPECT_EQ(table.Lookup(".TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(table.Lookup(".dup"), "application/x-dup2");
  EXPECT_EQ(table.Lookup(".html"), "text/html; charset=utf-8");
}

TEST_F(MimeTypesFileTest, LaterLinesWinAcrossCase) {
  // The listing is ".X" then ".x", each exact key answering its own last line; both lookups hit
  // the exact-case table.
  Write("a/first X\nc/second x\ne/third X\n");
  platform::MimeTypesFileSource source(path_.string());
  MediaTypeTable table(source);
  // As if every line had been entered in order.
  EXPECT_EQ(table.Lookup(".X"), "e/third");
  EXPECT_EQ(table.Lookup(".x"), "c/second");
}

TEST_F(MimeTypesFileTest, MissingFileIsAFailedListing) {
  // A file that cannot be opened makes ListNames fail, which leaves the table with only its
  // built-in rows.
  platform::MimeTypesFileSource source((path_ / "missing").string());
  std::vector<std::string> names;
  EXPECT_FALSE(source.ListNames(names));
  MediaTypeTable table(source);
  ExpectBuiltInsOnly(table);
}

}  // namespace
}  // namespace srv
