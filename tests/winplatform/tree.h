/*
 * Makes a new numbered subdirectory of the current directory and switches into it, so File and
 * Dir, which take names relative to the current directory, create their entries inside it; the
 * destructor switches back to the directory that was current before.
 */
#pragma once
// A fresh directory tree for file-system checks, made the working directory while it lives.
#include <windows.h>

#include <stdexcept>
#include <string>

namespace wincheck {

class Tree {
 public:
  Tree() {
    wchar_t old[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old);
    old_ = old;
    // Numbers start at the process id and count up past names already taken; any failure other
    // than an existing name throws.
    for (unsigned i = GetCurrentProcessId();; ++i) {
      dir_ = old_ + L"\\winplatform-tree-" + std::to_wstring(i);
      if (CreateDirectoryW(dir_.c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make the test tree");
    }
    SetCurrentDirectoryW(dir_.c_str());
  }
  ~Tree() { SetCurrentDirectoryW(old_.c_str()); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // CREATE_ALWAYS replaces an existing file of the same name; attributes lets a test create one
  // with, for example, the read-only flag.
  static void File(const std::wstring& name, const std::string& content, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a test file");
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
  }
  static void Dir(const std::wstring& name) {
    if (!CreateDirectoryW(name.c_str(), nullptr)) throw std::runtime_error("cannot create a test directory");
  }

 private:
  std::wstring old_, dir_;
};

}  // namespace wincheck
