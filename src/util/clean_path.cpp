#include "util/clean_path.h"

namespace srv {

std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();

  std::string out;
  out.reserve(n + 1);
  if (rooted) out.push_back('/');
  // ".." may only remove output past this point: the root, or the leading ".." elements
  // that an unrooted path has to keep.
  std::size_t floor = out.size();

  std::size_t r = 0;
  while (r < n) {
    if (path[r] == '/') {
      ++r;
      continue;
    }
    std::size_t end = path.find('/', r);
    if (end == std::string_view::npos) end = n;
    const std::string_view elem = path.substr(r, end - r);
    r = end;

    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (rooted ? out.size() > 1 : !out.empty()) out.push_back('/');
    out.append(elem);
  }

  if (out.empty()) return ".";
  return out;
}

}  // namespace srv
