/*
 * Wraps a read-only POSIX descriptor for files and directories, reporting every failure as an
 * FsError whose kind, errno and text come from one helper. Open only obtains the descriptor;
 * Inspect must run before Read and Seek treat the file as regular, because only Inspect sets the
 * flag that switches them to positioned reads at a private offset. Other files read and seek
 * through the descriptor's own offset. ReadDirectory lists entries straight from the descriptor,
 * and InspectPath stats a path without opening it.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/system.h"

namespace srv::platform {
namespace {

// A missing path or a non-directory component both count as kNotExist; anything not listed becomes
// kOther.
FsFailure Classify(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return FsFailure::kNotExist;
    case EACCES:
    case EPERM:
      return FsFailure::kPermission;
    default:
      return FsFailure::kOther;
  }
}

void SetError(FsError& err, int code, const char* op, const std::string& path) {
  err.kind = Classify(code);
  err.code = code;
  // The text is the operation, the path, then the system message, e.g. "open /srv/a.txt: "
  // followed by SystemErrorMessage(ENOENT).
  err.text.assign(op).append(" ").append(path).append(": ").append(SystemErrorMessage(code));
}

void FillInfo(const struct stat& st, FileInfo& info) {
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  // Only regular files report a size; directories and devices get 0 whatever st_size holds.
  info.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  info.mtime = ModTimeFromUnix(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                               static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
}

// A path with a NUL byte would silently name a shorter file; refuse it as invalid instead.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      regular_(std::exchange(other.regular_, false)),
      position_(std::exchange(other.position_, 0)),
      path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closing first keeps this object's descriptor from leaking; the self-check stops
    // self-assignment from closing the descriptor it would keep.
    Close();
    handle_ = std::exchange(other.handle_, -1);
    regular_ = std::exchange(other.regular_, false);
    position_ = std::exchange(other.position_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

void File::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  // A reopened File goes back to plain read() until Inspect runs again.
  regular_ = false;
  position_ = 0;
}

bool File::is_open() const { return handle_ >= 0; }

bool File::Open(const std::string& path, FsError& err) {
  Close();
  // Set before any check, so later error texts name the latest path even when opening fails.
  path_ = path;
  if (HasNul(path)) {
    SetError(err, EINVAL, "open", path);
    return false;
  }
  // Non-blocking so that a FIFO or device node in the tree can never stall the server.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    SetError(err, errno, "open", path);
    return false;
  }
  handle_ = fd;
  return true;
}

bool File::Inspect(FileInfo& info, FsError& err) const {
  struct stat st;
  if (::fstat(handle_, &st) != 0) {
    SetError(err, errno, "stat", path_);
    return false;
  }
  FillInfo(st, info);
  // Recording this is what sends Read and Seek to the private position.
  regular_ = S_ISREG(st.st_mode);
  return true;
}

std::int64_t File::Read(char* buf, std::size_t n) {
  if (regular_) {
    const std::int64_t r = ReadAt(buf, n, position_);
    // Only a positive count moves position_; end of file (0) and failure (-1) leave it in place.
    if (r > 0) position_ += r;
    return r;
  }
  for (;;) {
    ssize_t r = ::read(handle_, buf, n);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

std::int64_t File::ReadAt(char* buf, std::size_t n, std::int64_t offset) {
  for (;;) {
    // pread leaves the descriptor's own offset untouched, so other users of it are unaffected.
    ssize_t r = ::pread(handle_, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

bool File::Seek(std::int64_t offset, std::string& err_text) {
  // Negative offsets and non-regular files go on to lseek, which reports its own failure.
  if (regular_ && offset >= 0) {
    position_ = offset;  // any such offset is valid for a regular file
    return true;
  }
  if (::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    err_text.assign("seek ").append(path_).append(": ").append(SystemErrorMessage(errno));
    return false;
  }
  return true;
}

bool File::ReadDirectory(std::vector<DirEntry>& entries, FsError& err) {
  entries.clear();
  // Straight from the descriptor, which may be shared: start from the beginning every time.
  if (::lseek(handle_, 0, SEEK_SET) < 0) {
    SetError(err, errno, "readdirent", path_);
    return false;
  }
  // getdents64 packs variable-length records into the buffer; alignas(8) keeps the dirent64 casts
  // aligned.
  alignas(8) char buf[32768];
  for (;;) {
    ssize_t n = ::getdents64(handle_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(err, errno, "readdirent", path_);
      entries.clear();
      return false;
    }
    // A zero return is the end of the directory: the collected list is complete.
    if (n == 0) return true;
    for (ssize_t pos = 0; pos < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buf + pos);
      // Advancing before any continue keeps a skipped "." or ".." from being read forever.
      pos += de->d_reclen;
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool is_dir = false;
      if (de->d_type == DT_DIR) {
        is_dir = true;
      } else if (de->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(handle_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) is_dir = S_ISDIR(st.st_mode);
      }
      entries.push_back({name, is_dir});
    }
  }
}

bool InspectPath(const std::string& path, FileInfo& info, FsError& err) {
  if (HasNul(path)) {
    SetError(err, EINVAL, "stat", path);
    return false;
  }
  struct stat st;
  // stat follows symbolic links, so a link reports its target, unlike ReadDirectory's check.
  if (::stat(path.c_str(), &st) != 0) {
    SetError(err, errno, "stat", path);
    return false;
  }
  FillInfo(st, info);
  return true;
}

}  // namespace srv::platform
