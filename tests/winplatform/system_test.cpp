// Error texts, randomness, clocks and standard error.
#include <windows.h>

#include <ctime>
#include <string>

#include "check.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tree.h"

namespace {

using srv::platform::SystemErrorMessage;

// For these common codes the text must not fall back to the "winapi error #" form and must carry
// no CR or LF; each text is printed to show what the system returned.
WIN_TEST(SystemMessagesHaveNoLineEnd) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_NAME, ERROR_NEGATIVE_SEEK}) {
    const std::string text = SystemErrorMessage(code);
    std::cout << "  " << code << ": " << text << std::endl;
    CHECK(!text.empty());
    CHECK(text.rfind("winapi error #", 0) == std::string::npos);
    CHECK(text.find('\r') == std::string::npos);
    CHECK(text.find('\n') == std::string::npos);
  }
  // The socket codes as the listener reports them; the system may have no text for some.
  for (int code : {WSAEADDRINUSE, WSAEACCES, WSAEMFILE, WSAENOBUFS}) {
    // For socket codes only a non-empty, single-line text is required, which the fallback form
    // also meets.
    const std::string text = SystemErrorMessage(code);
    std::cout << "  " << code << ": " << text << std::endl;
    CHECK(!text.empty());
    CHECK(text.find('\n') == std::string::npos);
  }
}

// With no system text the code is printed as unsigned decimal, so -1 becomes 4294967295.
WIN_TEST(CodesWithoutAMessageGetTheFallback) {
  CHECK_EQ(SystemErrorMessage(0x20001234), std::string("winapi error #536875572"));
  CHECK_EQ(SystemErrorMessage(-1), std::string("winapi error #4294967295"));
}

WIN_TEST(RandomBytesAreDrawn) {
  // The arrays start zeroed, so the check against a zero string shows the draw wrote into a; the
  // two 64-byte draws must also differ.
  unsigned char a[64] = {}, b[64] = {};
  CHECK(srv::platform::RandomBytes(a, sizeof a));
  CHECK(srv::platform::RandomBytes(b, sizeof b));
  CHECK(std::string(reinterpret_cast<char*>(a), sizeof a) != std::string(reinterpret_cast<char*>(b), sizeof b));
  CHECK(std::string(reinterpret_cast<char*>(a), sizeof a) != std::string(sizeof a, '\0'));
  // 3 MiB, so the check of the last 64 bytes shows the whole length was written and not only a
  // first part.
  std::string big(3 << 20, '\0');
  CHECK(srv::platform::RandomBytes(big.data(), big.size()));
  CHECK(big.find_first_not_of('\0', big.size() - 64) != std::string::npos);  // the tail was filled too
}

WIN_TEST(ClocksAgreeWithTheRuntime) {
  // UnixNow must fall between two readings of the C runtime clock taken around it.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t now = srv::platform::UnixNow();
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  CHECK(before <= now && now <= after);
  const srv::platform::CivilTime t = srv::platform::LocalNow();
  CHECK(t.year >= 2020 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  // A second of 60 is allowed for a leap second.
  CHECK(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60);
}

WIN_TEST(OnlyTheLocalZoneNameHasAnOffset) {
  TIME_ZONE_INFORMATION tz;
  GetTimeZoneInformation(&tz);
  char name[64] = {};
  WideCharToMultiByte(CP_UTF8, 0, tz.StandardName, -1, name, sizeof name, nullptr, nullptr);
  std::cout << "  local zone: " << name << ", bias " << tz.Bias << std::endl;
  int offset = 12345;
  // An unknown name returns false and leaves offset as it was.
  CHECK(!srv::platform::LocalZoneOffsetByName("QQQ", 1'700'000'000, offset));
  CHECK_EQ(offset, 12345);
  if (name[0] != '\0' && srv::platform::LocalZoneOffsetByName(name, 1'700'000'000, offset)) {
    // Bias is in minutes with UTC equal to local time plus the bias, so the offset in seconds east
    // of UTC is the negated sum times 60.
    CHECK_EQ(offset, -static_cast<int>(tz.Bias + tz.StandardBias) * 60);
  }
}

// While standard error points at a file, the first line must come back exactly, the empty write
// must add nothing and the 100000-byte write must arrive whole, as the final size of 29 plus
// 100000 shows.
WIN_TEST(StandardErrorGetsTheBytesInOneWrite) {
  wincheck::Tree tree;
  HANDLE file = CreateFileW(L"stderr.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, 0, nullptr);
  HANDLE old = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  srv::platform::WriteStderr("2024/01/02 03:04:05 one line\n");
  srv::platform::WriteStderr("");
  srv::platform::WriteStderr(std::string(100000, 'z'));
  SetStdHandle(STD_ERROR_HANDLE, old);
  char buf[128] = {};
  DWORD got = 0;
  // Rewound because the writes through this same handle left it at the end.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ReadFile(file, buf, 29, &got, nullptr);
  CHECK_EQ(std::string(buf, got), std::string("2024/01/02 03:04:05 one line\n"));
  CHECK_EQ(GetFileSize(file, nullptr), DWORD{29 + 100000});
  CloseHandle(file);
}

}  // namespace
