#include "platform/file.h"

#include <windows.h>

#include <cstdint>
#include <utility>

#include "platform/system.h"
#include "platform/windows/filetime.h"
#include "platform/windows/path_rules.h"
#include "platform/windows/wide_text.h"

namespace srv::platform {
namespace {

FsFailure Classify(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return FsFailure::kNotExist;
    case ERROR_ACCESS_DENIED:
      return FsFailure::kPermission;
    default:
      return FsFailure::kOther;
  }
}

void SetError(FsError& err, DWORD code, const char* op, const std::string& path) {
  err.kind = Classify(code);
  err.code = static_cast<int>(code);
  err.text.assign(op).append(" ").append(path).append(": ").append(SystemErrorMessage(static_cast<int>(code)));
}

// The path as the system should see it, or the failure that a refused name stands for.
bool PreparePath(const std::string& path, std::wstring& wide, const char* op, FsError& err) {
  switch (CheckPath(path, wide)) {
    case PathVerdict::kOk:
      return true;
    case PathVerdict::kNotExist:
      SetError(err, ERROR_FILE_NOT_FOUND, op, path);
      return false;
    case PathVerdict::kInvalid:
      break;
  }
  // A NUL would end the wide string early and name a shorter path; refuse the whole name.
  SetError(err, ERROR_INVALID_NAME, op, path);
  return false;
}

std::uint64_t Ticks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void FillInfo(const BY_HANDLE_FILE_INFORMATION& fi, FileInfo& info) {
  info.is_dir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Only disk files and directories are ever opened here.
  info.is_regular = !info.is_dir;
  info.size = info.is_dir ? 0
                          : static_cast<std::int64_t>((static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) |
                                                      fi.nFileSizeLow);
  info.mtime = ModTimeFromFileTime(Ticks(fi.ftLastWriteTime));
}

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() { CloseHandle(h); }
};

// Listing a junction or symbolic link as a directory would invite clients to walk into
// whatever it points at by a name that looks local. Other reparse points (cloud and
// projected files) are the directories they say they are.
bool ListsAsDirectory(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  return reparse_tag != 0 && !IsReparseTagNameSurrogate(reparse_tag);
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      position_(std::exchange(other.position_, 0)),
      path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    position_ = std::exchange(other.position_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

void File::Close() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  position_ = 0;
}

bool File::is_open() const { return handle_ != nullptr; }

bool File::Open(const std::string& path, FsError& err) {
  Close();
  path_ = path;
  std::wstring wide;
  if (!PreparePath(path, wide, "open", err)) return false;
  // Backup semantics let the same call open a directory, for listing.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetError(err, GetLastError(), "open", path);
    return false;
  }
  handle_ = h;
  // Pipes, consoles and other devices are no content of the tree, whatever name led there.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    Close();
    SetError(err, ERROR_FILE_NOT_FOUND, "open", path);
    return false;
  }
  return true;
}

bool File::Inspect(FileInfo& info, FsError& err) const {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(handle_, &fi)) {
    SetError(err, GetLastError(), "stat", path_);
    return false;
  }
  FillInfo(fi, info);
  return true;
}

std::int64_t File::Read(char* buf, std::size_t n) {
  const std::int64_t r = ReadAt(buf, n, position_);
  if (r > 0) position_ += r;
  return r;
}

std::int64_t File::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  if (offset < 0) return -1;
  constexpr std::size_t kMaxPerCall = std::size_t{1} << 30;
  const DWORD want = static_cast<DWORD>(n < kMaxPerCall ? n : kMaxPerCall);
  // On a handle opened for synchronous use the offset in OVERLAPPED makes this a positioned
  // read; the call still waits for its data.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_, buf, want, &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::int64_t>(got);
}

bool File::Seek(std::int64_t offset, std::string& err_text) {
  DWORD code = 0;
  if (handle_ == nullptr) {
    code = ERROR_INVALID_HANDLE;
  } else if (offset < 0) {
    code = ERROR_NEGATIVE_SEEK;
  }
  if (code != 0) {
    err_text.assign("seek ").append(path_).append(": ").append(SystemErrorMessage(static_cast<int>(code)));
    return false;
  }
  position_ = offset;
  return true;
}

bool File::ReadDirectory(std::vector<DirEntry>& entries, FsError& err) {
  entries.clear();
  // Entries come from the open handle itself, so the listing is of the object that was
  // opened and inspected, even if the path has since come to name something else.
  constexpr DWORD kBufferBytes = 64 * 1024;
  std::vector<std::uint64_t> buffer(kBufferBytes / sizeof(std::uint64_t));  // 8-byte aligned
  FILE_INFO_BY_HANDLE_CLASS query = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(handle_, query, buffer.data(), kBufferBytes)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      // An empty volume root has not even "." and ".."; the first query then finds nothing.
      if (code == ERROR_FILE_NOT_FOUND && query == FileFullDirectoryRestartInfo) break;
      SetError(err, code, "readdirent", path_);
      entries.clear();
      return false;
    }
    query = FileFullDirectoryInfo;
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(base + offset);
      const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // For a reparse point the EA size field carries the reparse tag instead.
        entries.push_back({Utf16ToUtf8(name), ListsAsDirectory(e->FileAttributes, e->EaSize)});
      }
      if (e->NextEntryOffset == 0) break;
      offset += e->NextEntryOffset;
    }
  }
  return true;
}

bool InspectPath(const std::string& path, FileInfo& info, FsError& err) {
  std::wstring wide;
  if (!PreparePath(path, wide, "stat", err)) return false;
  // No access rights asked for: only attributes are read, so neither the sharing of other
  // openers nor a missing read permission hides that the object exists.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetError(err, GetLastError(), "stat", path);
    return false;
  }
  HandleCloser closer{h};
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h, &fi)) {
    SetError(err, GetLastError(), "stat", path);
    return false;
  }
  FillInfo(fi, info);
  return true;
}

}  // namespace srv::platform
