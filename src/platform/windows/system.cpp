#include "platform/system.h"

#include <windows.h>
// After <windows.h>: the random source is declared with the security types.
#include <ntsecapi.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/windows/wide_text.h"

namespace srv::platform {
namespace {

struct LocalFreer {
  void operator()(wchar_t* p) const { LocalFree(p); }
};

// The message for `code` in `language`, or false when the system has none in it.
bool FormatIn(DWORD code, DWORD language, std::string& out) {
  wchar_t* raw = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      language, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> owned(raw);
  if (n == 0 || raw == nullptr) return false;
  std::wstring_view text(raw, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.remove_suffix(1);
  out = Utf16ToUtf8(text);
  return true;
}

}  // namespace

std::string SystemErrorMessage(int code) {
  // Error codes are unsigned on this system; HRESULT-style values arrive here negative.
  const DWORD value = static_cast<DWORD>(code);
  std::string text;
  if (FormatIn(value, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text)) return text;
  if (FormatIn(value, 0, text)) return text;
  return "winapi error #" + std::to_string(value);
}

bool RandomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG chunk = static_cast<ULONG>(n < 0x10000000u ? n : 0x10000000u);
    if (!RtlGenRandom(p, chunk)) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned n = 0;
  for (; process != 0; process &= process - 1) ++n;
  return n;
}

void PrepareProcess() {
  // A server has nobody to click a dialog away: a path that touches a drive with no medium
  // (through a link in the served tree) must fail the request, not wait for an answer.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace srv::platform
