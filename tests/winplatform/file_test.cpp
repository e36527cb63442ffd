// The file layer on a real tree: opening, refusals, inspection, reading, listing.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/windows/wide_text.h"
#include "tree.h"

namespace {

using srv::platform::DirEntry;
using srv::platform::File;
using srv::platform::FileInfo;
using srv::platform::FsError;
using srv::platform::FsFailure;

// Turns a failure kind into a short label so that outcomes can be compared and printed as text;
// the trailing "?" covers any value the switch does not name.
const char* KindName(FsFailure k) {
  switch (k) {
    case FsFailure::kNotExist:
      return "not-exist";
    case FsFailure::kPermission:
      return "permission";
    case FsFailure::kOther:
      return "other";
  }
  return "?";
}

// Opens the path with a fresh File and reports "opened" on success, otherwise the label of the
// failure kind that Open filled in.
std::string OpenOutcome(const std::string& path) {
  File f;
  FsError err;
  if (f.Open(path, err)) return "opened";
  return KindName(err.kind);
}

// Each row opens the path relative to the current directory, which the Tree sets up, and expects
// either success or the kind of refusal. Devices, alternate streams and other spellings of
// existing names are all reported as not existing rather than as invalid. Only the embedded NUL
// row gets a different kind.
WIN_TEST(OpenRefusesWhatNoPlainNameReaches) {
  wincheck::Tree tree;
  wincheck::Tree::File(L"hello.txt", "hello, world\n");
  wincheck::Tree::Dir(L"sub");
  wincheck::Tree::File(L"sub\\inner.txt", "inner");
  struct Case {
    std::string path;
    const char* outcome;
  } cases[] = {
      {"hello.txt", "opened"},
      {"sub", "opened"},
      {"sub\\inner.txt", "opened"},
      {".", "opened"},
      {"missing", "not-exist"},
      {"sub\\missing\\x", "not-exist"},
      // Devices, in every spelling the system accepts.
      {"CON", "not-exist"},
      {"nul", "not-exist"},
      {"nul.txt", "not-exist"},
      {"com1.txt.", "not-exist"},
      {"COM1", "not-exist"},
      {"LPT\xC2\xB9", "not-exist"},
      {"conin$", "not-exist"},
      {"sub\\PRN.html", "not-exist"},
      // Alternate data streams of a file that exists.
      {"hello.txt::$DATA", "not-exist"},
      {"hello.txt:x", "not-exist"},
      {"sub\\inner.txt::$DATA", "not-exist"},
      {".\\C:\\Windows\\win.ini", "not-exist"},
      // Other spellings of names that exist.
      {"hello.txt.", "not-exist"},
      {"hello.txt ", "not-exist"},
      {"sub.\\inner.txt", "not-exist"},
      {"sub \\inner.txt", "not-exist"},
      {"...", "not-exist"},
      {"sub\\..\\hello.txt", "not-exist"},
      {"hello\xFF.txt", "not-exist"},
      {std::string("hello.txt\0.png", 14), "other"},
  };
  // The path is appended to both sides so that a failing row prints which path it was, since the
  // failure message shows only the two values.
  for (const Case& c : cases) CHECK_EQ(OpenOutcome(c.path) + " " + c.path, std::string(c.outcome) + " " + c.path);

  File f;
  FsError err;
  // A refused device name is given the same code and message as a missing file, so its text starts
  // with "open CON: ".
  CHECK(!f.Open("CON", err));
  CHECK_EQ(err.code, ERROR_FILE_NOT_FOUND);
  CHECK_EQ(err.text, "open CON: " + srv::platform::SystemErrorMessage(ERROR_FILE_NOT_FOUND));
  // A failed Open leaves the File closed.
  CHECK(!f.is_open());
  // The embedded NUL shows up as ERROR_INVALID_NAME, which the table above labels "other".
  CHECK(!f.Open(std::string("a\0b", 3), err));
  CHECK_EQ(err.code, ERROR_INVALID_NAME);
  CHECK(!f.Open("missing", err));
  CHECK_EQ(err.text, "open missing: " + srv::platform::SystemErrorMessage(ERROR_FILE_NOT_FOUND));
}

// Inspect through an open handle and InspectPath by name should give the same kind, size and
// modification time, and InspectPath refuses the same names as Open.
WIN_TEST(InspectGivesKindSizeAndTimeTo100ns) {
  wincheck::Tree tree;
  wincheck::Tree::File(L"hello.txt", "hello, world\n");
  wincheck::Tree::Dir(L"sub");
  {
    // 2009-02-13T23:31:30.1234567Z
    HANDLE h = CreateFileW(L"hello.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // FILETIME counts 100 ns ticks since 1601, and the first term is the tick count at the Unix
    // epoch. Adding 12'345'678'901'234'567 ticks gives 1'234'567'890 s plus 1'234'567 ticks, which
    // is 123'456'700 ns.
    const ULONGLONG ticks = 116'444'736'000'000'000ULL + 12'345'678'901'234'567ULL;
    // FILETIME holds the 64-bit count as a low and a high 32-bit half.
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    // Only the last-write time (third argument) is set; creation and access times stay as they
    // were.
    CHECK(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
  }
  File f;
  FsError err;
  FileInfo info;
  CHECK(f.Open("hello.txt", err));
  CHECK(f.Inspect(info, err));
  CHECK(!info.is_dir);
  // 13 is the byte length of "hello, world\n".
  CHECK_EQ(info.size, std::int64_t{13});
  CHECK(info.mtime.set);
  CHECK_EQ(info.mtime.seconds, std::int64_t{1'234'567'890});
  // The two last digits are zero because the source resolution is 100 ns.
  CHECK_EQ(info.mtime.nanos, std::uint32_t{123'456'700});

  File d;
  CHECK(d.Open("sub", err));
  CHECK(d.Inspect(info, err));
  CHECK(info.is_dir);
  // A directory is reported with size 0.
  CHECK_EQ(info.size, std::int64_t{0});

  CHECK(srv::platform::InspectPath("hello.txt", info, err));
  CHECK(!info.is_dir);
  CHECK_EQ(info.size, std::int64_t{13});
  CHECK_EQ(info.mtime.seconds, std::int64_t{1'234'567'890});
  CHECK(srv::platform::InspectPath("sub", info, err));
  CHECK(info.is_dir);
  CHECK(!srv::platform::InspectPath("CON", info, err));
  CHECK(err.kind == FsFailure::kNotExist);
  CHECK(!srv::platform::InspectPath("hello.txt::$DATA", info, err));
  CHECK(err.kind == FsFailure::kNotExist);
  CHECK(!srv::platform::InspectPath("missing", info, err));
  CHECK(err.kind == FsFailure::kNotExist);
  // Failures from InspectPath are prefixed "stat " plus the path instead of "open ".
  CHECK_EQ(err.text, "stat missing: " + srv::platform::SystemErrorMessage(ERROR_FILE_NOT_FOUND));
}

WIN_TEST(AFileHeldExclusivelyCannotBeOpenedButIsSeen) {
  wincheck::Tree tree;
  wincheck::Tree::File(L"locked.txt", "locked");
  // Share mode 0 denies every other open of the file until holder is closed.
  HANDLE holder = CreateFileW(L"locked.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(holder != INVALID_HANDLE_VALUE);
  File f;
  FsError err;
  CHECK(!f.Open("locked.txt", err));
  CHECK_EQ(err.code, ERROR_SHARING_VIOLATION);
  // A sharing violation is classed as kOther, neither missing nor a permission failure.
  CHECK(err.kind == FsFailure::kOther);
  // What the handler's walk over prefixes relies on: the object is still seen as a file.
  FileInfo info;
  // Looking the file up by name still works while it cannot be opened.
  CHECK(srv::platform::InspectPath("locked.txt", info, err));
  CHECK(!info.is_dir);
  CloseHandle(holder);
  // Once the exclusive holder is closed, the same File object opens the file.
  CHECK(f.Open("locked.txt", err));
}

// The writer's CreateFileW can only succeed if the server's read handle allows both reading and
// writing by others.
WIN_TEST(OthersMayReadAndWriteWhileTheServerReads) {
  wincheck::Tree tree;
  wincheck::Tree::File(L"shared.txt", "0123456789");
  File f;
  FsError err;
  CHECK(f.Open("shared.txt", err));
  HANDLE writer = CreateFileW(L"shared.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  CHECK(writer != INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    CHECK(WriteFile(writer, "AB", 2, &written, nullptr));
    CloseHandle(writer);
  }
  char buf[16] = {};
  // All 10 bytes are read, and the first two show the writer's change.
  CHECK_EQ(f.Read(buf, sizeof buf), std::int64_t{10});
  CHECK_EQ(std::string(buf, 10), std::string("AB23456789"));
}

// ReadAt reads at an absolute offset without moving the position that Read and Seek use.
WIN_TEST(ReadAtLeavesThePositionOfRead) {
  wincheck::Tree tree;
  wincheck::Tree::File(L"hello.txt", "hello, world\n");
  File f;
  FsError err;
  CHECK(f.Open("hello.txt", err));
  char buf[32] = {};
  CHECK_EQ(f.Read(buf, 5), std::int64_t{5});
  CHECK_EQ(std::string(buf, 5), std::string("hello"));
  CHECK_EQ(f.ReadAt(buf, 5, 7), std::int64_t{5});
  CHECK_EQ(std::string(buf, 5), std::string("world"));
  // Read continues at offset 5, right after "hello", so the ReadAt before it did not move the
  // position.
  CHECK_EQ(f.Read(buf, 2), std::int64_t{2});
  CHECK_EQ(std::string(buf, 2), std::string(", "));
  // Offset 10 leaves three bytes, "ld\n"; at or past the end the result is 0, and a negative
  // offset gives -1.
  CHECK_EQ(f.ReadAt(buf, sizeof buf, 10), std::int64_t{3});
  CHECK_EQ(f.ReadAt(buf, sizeof buf, 13), std::int64_t{0});
  CHECK_EQ(f.ReadAt(buf, sizeof buf, 1000), std::int64_t{0});
  CHECK_EQ(f.ReadAt(buf, 1, -1), std::int64_t{-1});
  std::string text;
  // Seek writes its error message into text when it fails.
  CHECK(f.Seek(0, text));
  CHECK_EQ(f.Read(buf, sizeof buf), std::int64_t{13});
  CHECK_EQ(f.Read(buf, sizeof buf), std::int64_t{0});
  CHECK(f.Seek(7, text));
  CHECK_EQ(f.Read(buf, 5), std::int64_t{5});
  CHECK_EQ(std::string(buf, 5), std::string("world"));
  CHECK(!f.Seek(-1, text));
  CHECK_EQ(text, "seek hello.txt: " + srv::platform::SystemErrorMessage(ERROR_NEGATIVE_SEEK));
  // After Seek(7) and a 5-byte Read the position is 12, and it moves with the handle. The
  // moved-from File is closed, and one byte is left to read.
  File moved(std::move(f));
  CHECK(!f.is_open());
  CHECK(moved.is_open());
  CHECK_EQ(moved.Read(buf, sizeof buf), std::int64_t{1});  // the position moved along
  CHECK_EQ(buf[0], '\n');
}

// A directory opened with Open is listed with ReadDirectory, including hidden and system entries,
// with names turned from UTF-16 into UTF-8.
WIN_TEST(ListingShowsEveryEntryWithUtf8Names) {
  wincheck::Tree tree;
  wincheck::Tree::File(L"plain.txt", "p");
  wincheck::Tree::File(L"hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
  wincheck::Tree::File(L"system.txt", "s", FILE_ATTRIBUTE_SYSTEM);
  wincheck::Tree::File(L"\u00E4\u00F6\u00FC \u20AC.txt", "u");
  wincheck::Tree::Dir(L"sub");
  wincheck::Tree::Dir(L"empty");
  wincheck::Tree::File(L"sub\\inner.txt", "i");
  File f;
  FsError err;
  CHECK(f.Open(".", err));
  std::vector<DirEntry> entries;
  CHECK(f.ReadDirectory(entries, err));
  // Sorted so the check does not depend on the order in which the system returns entries.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string listed;
  // Directories get a trailing "/". The expected string has no "." or ".." entries.
  for (const DirEntry& e : entries) listed += e.name + (e.is_dir ? "/" : "") + "|";
  // The byte-wise sort puts the UTF-8 name last, since its first byte is above every ASCII byte.
  CHECK_EQ(listed, std::string("empty/|hidden.txt|plain.txt|sub/|system.txt|\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC.txt|"));

  File e;
  CHECK(e.Open("empty", err));
  CHECK(e.ReadDirectory(entries, err));
  // entries still held the earlier listing, so an empty result shows that ReadDirectory replaces
  // the vector rather than appending to it.
  CHECK(entries.empty());
  // A second listing of the same handle starts again from the beginning.
  File s;
  CHECK(s.Open("sub", err));
  CHECK(s.ReadDirectory(entries, err));
  // The second call on the same handle again yields exactly one entry, so it neither appends nor
  // continues from the end.
  CHECK(s.ReadDirectory(entries, err));
  CHECK_EQ(entries.size(), std::size_t{1});
  if (!entries.empty()) CHECK_EQ(entries[0].name, std::string("inner.txt"));

  File file;
  CHECK(file.Open("plain.txt", err));
  CHECK(!file.ReadDirectory(entries, err));
  // rfind at position 0 checks only that the text starts with the given prefix.
  CHECK_EQ(err.text.rfind("readdirent plain.txt: ", 0), std::size_t{0});
}

// 600 names of 104 characters take about 208 UTF-16 bytes each, roughly 125 KB in all. That is
// more than one 64 KiB buffer, so the listing needs several queries.
WIN_TEST(ManyEntriesSpanSeveralQueries) {
  wincheck::Tree tree;
  wincheck::Tree::Dir(L"many");
  // Long names, so that the entries need more than one 64 KiB query buffer.
  const std::wstring pad(100, L'x');
  for (int i = 0; i < 600; ++i) wincheck::Tree::File(L"many\\" + std::to_wstring(1000 + i) + pad, "");
  File f;
  FsError err;
  CHECK(f.Open("many", err));
  std::vector<DirEntry> entries;
  CHECK(f.ReadDirectory(entries, err));
  CHECK_EQ(entries.size(), std::size_t{600});
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // The numbers 1000 to 1599 sort as text in the same order as numbers.
  CHECK_EQ(entries.front().name, "1000" + std::string(100, 'x'));
  CHECK_EQ(entries.back().name, "1599" + std::string(100, 'x'));
}

WIN_TEST(ShortNamesReachOnlyTheirOwnEntry) {
  wincheck::Tree tree;
  wincheck::Tree::Dir(L"sub");
  wincheck::Tree::File(L"sub\\a rather long file name.txt", "long one");
  wincheck::Tree::File(L"a rather long file name.txt", "outer, longer one");
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(L"sub\\a rather long file name.txt", buf, MAX_PATH);
  // GetShortPathNameW returns the length on success, and 0 or the needed size otherwise; only a
  // length below MAX_PATH is taken as a result.
  const std::wstring short_path(buf, n < MAX_PATH ? n : 0);
  std::cout << "  short name: " << srv::platform::Utf16ToUtf8(short_path) << std::endl;
  // Without short names on this volume there is nothing more to see.
  if (short_path.empty() || short_path == L"sub\\a rather long file name.txt") return;
  File f;
  FsError err;
  FileInfo info;
  // The short name must open the 8-byte file in sub ("long one"), not the 17-byte file of the same
  // long name one level up.
  CHECK(f.Open(srv::platform::Utf16ToUtf8(short_path), err));
  CHECK(f.Inspect(info, err));
  CHECK_EQ(info.size, std::int64_t{8});
}

}  // namespace
