#pragma once
#include <string>
#include <string_view>

namespace srv {

// Lexically cleans a "/"-separated path: drops empty and "." elements, resolves ".."
// without climbing above the root, and removes any trailing slash. The file system is not
// consulted. An empty path, or an unrooted one that cancels out, gives "."; a rooted one
// that cancels out gives "/". Unrooted paths keep their leading ".." elements.
std::string CleanSlashPath(std::string_view path);

}  // namespace srv
