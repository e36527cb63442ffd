#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/modtime.h"

namespace srv::platform {

// The separator of the platform's file-system paths.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

enum class FsFailure { kNotExist, kPermission, kOther };

struct FsError {
  FsFailure kind = FsFailure::kOther;
  int code = 0;
  std::string text;  // "<operation> <path>: <system message>"
};

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;  // a plain file, not a directory, FIFO or device
  std::int64_t size = 0;
  ModTime mtime;
};

struct DirEntry {
  std::string name;  // UTF-8
  bool is_dir = false;  // never true for symbolic links or junctions
};

#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif

// An open file-system object: a file opened read-only (others may still read and write it),
// or a directory opened for listing. Closed when destroyed.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens `path` (relative to the working directory). Never blocks on special files.
  bool Open(const std::string& path, FsError& err);
  bool Inspect(FileInfo& info, FsError& err) const;
  // Reads from the current position: bytes read, 0 at the end, -1 on failure.
  std::int64_t Read(char* buf, std::size_t n);
  // Reads at an absolute offset without moving the position: as Read.
  std::int64_t ReadAt(char* buf, std::size_t n, std::int64_t offset);
  // Positions the file; on failure `err_text` holds the system's description.
  bool Seek(std::int64_t offset, std::string& err_text);
  // Puts an inspected regular file back at its start for its next user, without a system
  // call: files shared by requests are only ever read at named offsets otherwise.
  void Rewind() { position_ = 0; }
  // All entries of an opened directory, "." and ".." excluded.
  bool ReadDirectory(std::vector<DirEntry>& entries, FsError& err);

  bool is_open() const;
  NativeFile native() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  void Close();
#ifdef _WIN32
  NativeFile handle_ = nullptr;
#else
  NativeFile handle_ = -1;
  // Regular files are read at `position_`; other objects (a FIFO, a device) move their own.
  mutable bool regular_ = false;
#endif
  // Where Read continues. Kept here rather than in the handle, so that ReadAt (which names
  // its offset on every call) leaves it alone without extra system calls.
  std::int64_t position_ = 0;
  std::string path_;
};

// Inspects a path without keeping it open (used for the prefix walk).
bool InspectPath(const std::string& path, FileInfo& info, FsError& err);

}  // namespace srv::platform
