// Which request-made paths may reach the file system, and how names convert.
#include <string>

#include "check.h"
#include "platform/windows/filetime.h"
#include "platform/windows/path_rules.h"
#include "platform/windows/wide_text.h"

namespace {

using srv::platform::CheckPath;
using srv::platform::PathVerdict;

// Turns a verdict into a label so that table rows compare and print as text.
const char* Name(PathVerdict v) {
  switch (v) {
    case PathVerdict::kOk:
      return "ok";
    case PathVerdict::kNotExist:
      return "not-exist";
    case PathVerdict::kInvalid:
      return "invalid";
  }
  return "?";
}

struct PathCase {
  std::string path;
  PathVerdict verdict;
};

// The converted wide path is not checked here. Each side carries the path so that a failing row
// names itself.
void CheckTable(const PathCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::wstring wide;
    const PathVerdict got = CheckPath(cases[i].path, wide);
    CHECK_EQ(std::string(Name(got)) + " for " + cases[i].path,
             std::string(Name(cases[i].verdict)) + " for " + cases[i].path);
  }
}

// Near misses of device names must pass: longer words, COM or LPT with no digit or with two
// digits, and superscripts that are not device digits. Leading spaces and inner double dots must
// pass too.
WIN_TEST(OrdinaryPathsPass) {
  const PathCase cases[] = {
      {".", PathVerdict::kOk},
      {"a.txt", PathVerdict::kOk},
      {"docs\\a.txt", PathVerdict::kOk},
      {"docs\\sub\\.profile", PathVerdict::kOk},
      {".\\a.txt", PathVerdict::kOk},
      {" leading space.txt", PathVerdict::kOk},
      {"a..b", PathVerdict::kOk},
      {"\xC3\xA4\xC3\xB6.txt", PathVerdict::kOk},    // äö.txt
      {"\xF0\x9F\x98\x80", PathVerdict::kOk},        // U+1F600
      {"\xEF\xBF\xBF", PathVerdict::kOk},            // U+FFFF
      {"CONSOLE", PathVerdict::kOk},
      {"COM", PathVerdict::kOk},
      {"COM10", PathVerdict::kOk},
      {"LPT", PathVerdict::kOk},
      {"com1x.txt", PathVerdict::kOk},
      {"xcon", PathVerdict::kOk},
      {"NULL", PathVerdict::kOk},
      {"AUXILIARY.txt", PathVerdict::kOk},
      {"CONIN", PathVerdict::kOk},
      {"COM\xC2\xB9" "0", PathVerdict::kOk},         // COM¹0
      {"COM\xC2\xB4", PathVerdict::kOk},             // COM´ (not a superscript digit)
      {"LPT\xE2\x81\xB4", PathVerdict::kOk},         // LPT⁴ (no such device)
      {"docs\\CONSOLE\\nul-ish.txt", PathVerdict::kOk},
  };
  CheckTable(cases, std::size(cases));
}

// Device names are refused in any letter case, with any extension, with trailing spaces or dots,
// and in any component of the path. Superscript digits count as digits.
WIN_TEST(DeviceNamesDoNotExist) {
  const PathCase cases[] = {
      {"CON", PathVerdict::kNotExist},
      {"con", PathVerdict::kNotExist},
      {"Con.txt", PathVerdict::kNotExist},
      {"PRN", PathVerdict::kNotExist},
      {"prn.html", PathVerdict::kNotExist},
      {"AUX", PathVerdict::kNotExist},
      {"nul.txt", PathVerdict::kNotExist},
      {"NUL .tar.gz", PathVerdict::kNotExist},
      {"nul  ", PathVerdict::kNotExist},
      {"com1.txt.", PathVerdict::kNotExist},
      {"COM0", PathVerdict::kNotExist},
      {"com9.log", PathVerdict::kNotExist},
      {"lpt0", PathVerdict::kNotExist},
      {"LPT9.x.y", PathVerdict::kNotExist},
      {"LPT\xC2\xB9", PathVerdict::kNotExist},       // LPT¹
      {"lpt\xC2\xB2.log", PathVerdict::kNotExist},   // lpt².log
      {"Com\xC2\xB3", PathVerdict::kNotExist},       // Com³
      {"CONIN$", PathVerdict::kNotExist},
      {"conout$.txt", PathVerdict::kNotExist},
      {"docs\\CON", PathVerdict::kNotExist},
      {"CON\\a.txt", PathVerdict::kNotExist},
      {"docs\\aux.h\\x", PathVerdict::kNotExist},
  };
  CheckTable(cases, std::size(cases));
}

// Colons, trailing dots or spaces on any component, names made only of dots and spaces, and
// malformed UTF-8 all give kNotExist. Only an embedded NUL gives kInvalid.
WIN_TEST(StreamsDotsSpacesAndBadUtf8DoNotExist) {
  const PathCase cases[] = {
      {"a.txt::$DATA", PathVerdict::kNotExist},
      {"a.txt:hidden", PathVerdict::kNotExist},
      {".\\C:", PathVerdict::kNotExist},
      {".\\C:\\Windows\\win.ini", PathVerdict::kNotExist},
      {"docs\\x:y\\z", PathVerdict::kNotExist},
      {"docs:$I30:$INDEX_ALLOCATION\\a.txt", PathVerdict::kNotExist},
      {"a.txt.", PathVerdict::kNotExist},
      {"a.txt ", PathVerdict::kNotExist},
      {"a.txt. . ", PathVerdict::kNotExist},
      {"docs.\\a.txt", PathVerdict::kNotExist},
      {"docs \\a.txt", PathVerdict::kNotExist},
      {"...", PathVerdict::kNotExist},
      {"...\\a.txt", PathVerdict::kNotExist},
      {".. ", PathVerdict::kNotExist},
      {". .\\a.txt", PathVerdict::kNotExist},
      {"..", PathVerdict::kNotExist},
      {"\xFF", PathVerdict::kNotExist},
      {"a\xC0\xAF.txt", PathVerdict::kNotExist},     // overlong "/"
      {"\xE0\x80\xAE", PathVerdict::kNotExist},      // overlong "."
      {"\xED\xA0\x80", PathVerdict::kNotExist},      // an encoded surrogate
      {"\xF4\x90\x80\x80", PathVerdict::kNotExist},  // above U+10FFFF
      {"a\xE2\x82", PathVerdict::kNotExist},         // cut off
      {"docs\\\x80.txt", PathVerdict::kNotExist},    // a lone continuation byte
      {std::string("a.txt\0.png", 10), PathVerdict::kInvalid},
      {std::string("\0", 1), PathVerdict::kInvalid},
  };
  CheckTable(cases, std::size(cases));
}

// A character above U+FFFF becomes a UTF-16 surrogate pair, here 0xD83D 0xDE00.
WIN_TEST(PathsConvertToUtf16) {
  std::wstring wide;
  CHECK(CheckPath("docs\\\xC3\xA4.txt", wide) == PathVerdict::kOk);
  CHECK(wide == L"docs\\\u00E4.txt");
  CHECK(CheckPath("\xF0\x9F\x98\x80", wide) == PathVerdict::kOk);
  CHECK(wide == std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)}));
}

WIN_TEST(Utf16NamesConvertToUtf8) {
  using srv::platform::Utf16ToUtf8;
  // The reverse direction turns a valid surrogate pair into one 4-byte UTF-8 sequence.
  CHECK_EQ(Utf16ToUtf8(L"plain.txt"), std::string("plain.txt"));
  CHECK_EQ(Utf16ToUtf8(L"\u00E4\u20AC"), std::string("\xC3\xA4\xE2\x82\xAC"));
  CHECK_EQ(Utf16ToUtf8(std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)})), std::string("\xF0\x9F\x98\x80"));
  // Unpaired surrogates cannot be written in UTF-8; they show as U+FFFD.
  CHECK_EQ(Utf16ToUtf8(std::wstring({L'a', wchar_t(0xD800), L'b'})), std::string("a\xEF\xBF\xBD" "b"));
  // A lone low surrogate, or a high surrogate at the end of the string, is also replaced by
  // U+FFFD.
  CHECK_EQ(Utf16ToUtf8(std::wstring({wchar_t(0xDC00)})), std::string("\xEF\xBF\xBD"));
  CHECK_EQ(Utf16ToUtf8(std::wstring({wchar_t(0xD83D)})), std::string("\xEF\xBF\xBD"));
}

// ModTimeFromFileTime turns 100 ns ticks since 1601 into Unix seconds and nanoseconds, with the
// seconds rounded down.
WIN_TEST(FileTimesBecomeUnixTimes) {
  using srv::platform::kFileTimeUnixEpoch;
  using srv::platform::ModTimeFromFileTime;
  struct Case {
    std::uint64_t ticks;
    bool set;
    std::int64_t seconds;
    std::uint32_t nanos;
  } cases[] = {
      {0, true, -11'644'473'600, 0},  // 1601-01-01T00:00:00Z is a time like any other
      {kFileTimeUnixEpoch, true, 0, 0},
      {kFileTimeUnixEpoch + 1, true, 0, 100},
      {kFileTimeUnixEpoch - 1, true, -1, 999'999'900},
      {kFileTimeUnixEpoch + 12'345'678'901'234'567ULL, true, 1'234'567'890, 123'456'700},
      {1, true, -11'644'473'600, 100},  // 1601-01-01T00:00:00.0000001Z
      {kFileTimeUnixEpoch + 9'999'999, true, 0, 999'999'900},
  };
  for (const Case& c : cases) {
    // One tick before the epoch gives -1 s plus 999'999'900 ns, not 0 s minus 100 ns, so nanos
    // stay in 0..999'999'900.
    srv::ModTime t = ModTimeFromFileTime(c.ticks);
    CHECK_EQ(t.set, c.set);
    CHECK_EQ(t.seconds, c.seconds);
    CHECK_EQ(t.nanos, c.nanos);
  }
  // UnixSecondsFromFileTime also rounds down: one tick before the epoch is second -1, and
  // 10'000'000 ticks after it is exactly second 1.
  CHECK_EQ(srv::platform::UnixSecondsFromFileTime(kFileTimeUnixEpoch - 1), std::int64_t{-1});
  CHECK_EQ(srv::platform::UnixSecondsFromFileTime(kFileTimeUnixEpoch + 10'000'000), std::int64_t{1});
}

}  // namespace
