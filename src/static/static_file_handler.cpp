#include "static/static_file_handler.h"

#include <algorithm>
#include <array>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/send_error.h"
#include "log/stderr_logger.h"
#include "platform/loop_pass.h"
#include "platform/system.h"
#include "static/preconditions.h"
#include "util/clean_path.h"
#include "util/escape.h"
#include "util/http_date.h"

namespace srv {

namespace {

// The last element of a request path, as spelled there; "/" when it has only slashes.
std::string_view LastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void SendOpenError(ResponseWriter& w, platform::FsFailure failure) {
  switch (failure) {
    case platform::FsFailure::kNotExist:
      SendError(w, "404 page not found", 404);
      return;
    case platform::FsFailure::kPermission:
      SendError(w, "403 Forbidden", 403);
      return;
    case platform::FsFailure::kOther:
      SendError(w, "500 Internal Server Error", 500);
      return;
  }
}

// An open failure of no known kind: if some prefix of the path exists and is not a
// directory, the name cannot exist; otherwise the failure stands.
platform::FsFailure WalkPrefixes(const std::string& path, platform::FsFailure failure) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t sep = path.find(platform::kPathSeparator, pos);
    if (sep == std::string::npos) sep = path.size();
    if (sep > pos) {
      prefix.assign(path, 0, sep);
      platform::FileInfo info;
      platform::FsError err;
      if (!platform::InspectPath(prefix, info, err)) return failure;
      if (!info.is_dir) return platform::FsFailure::kNotExist;
    }
    pos = sep + 1;
  }
  return failure;
}

// Byte order of names, mostly decided by their first eight bytes as one number: sorting a
// large directory then rarely compares whole strings.
std::uint64_t NamePrefix(const std::string& name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (i < name.size()) key |= static_cast<unsigned char>(name[i]);
  }
  return key;
}

struct SortKey {
  std::uint64_t prefix;
  const platform::DirEntry* entry;
  bool operator<(const SortKey& o) const {
    if (prefix != o.prefix) return prefix < o.prefix;
    return entry->name < o.entry->name;
  }
};

// What opening a path found during the current pass of this thread's event loop. Requests
// that arrive together for one file (the common case under load) then open and inspect it
// once. Only requests that had arrived before the look are served from it, so none sees the
// file system as it was before its own arrival; the pass ends before the next wait, so
// nothing is held open while the server is idle.
struct OpenedPath {
  std::string path;
  std::int64_t looked = 0;  // on the arrival clock, just before the open
  bool ok = false;
  platform::FsFailure failure = platform::FsFailure::kOther;
  std::shared_ptr<platform::File> file;
  platform::FileInfo info;
  void Release() { file.reset(); }
};

thread_local platform::PassKept<OpenedPath, 8> pass_opened;

// A directory listing as a handler writes it: the writes back to back, and where each ends
// (the reply buffer frames a chunked reply by the writes it is given).
struct KeptListing {
  std::shared_ptr<platform::File> dir;
  std::string text;
  std::vector<std::size_t> ends;
  void Release() {
    dir.reset();
    if (text.capacity() > 64 * 1024) {
      std::string().swap(text);
      std::vector<std::size_t>().swap(ends);
    }
  }
};

thread_local platform::PassKept<KeptListing, 4> pass_listings;

void RenderListing(const std::vector<platform::DirEntry>& entries, KeptListing& out) {
  std::vector<SortKey> order;
  order.reserve(entries.size());
  for (const platform::DirEntry& e : entries) order.push_back({NamePrefix(e.name), &e});
  std::sort(order.begin(), order.end());
  std::string& text = out.text;
  text.clear();
  out.ends.clear();
  out.ends.reserve(order.size() + 2);
  text.append("<pre>\n");
  out.ends.push_back(text.size());
  std::string display, link;
  for (const SortKey& key : order) {
    const platform::DirEntry& e = *key.entry;
    display = e.name;
    if (e.is_dir) display.push_back('/');
    link.clear();
    AppendEscapeUrlPath(link, display);
    // "./" keeps a name with a colon from being read as a URL scheme.
    if (link.find(':') != std::string::npos) link.insert(0, "./");
    text.append("<a href=\"");
    // The link keeps "&", which would start a character reference inside the attribute.
    AppendEscapeHtml(text, link);
    text.append("\">");
    AppendEscapeHtml(text, display);
    text.append("</a>\n");
    out.ends.push_back(text.size());
  }
  text.append("</pre>\n");
  out.ends.push_back(text.size());
}

// Appends the elements of `s` that name something (not empty, not ".") to `path`, joined by
// the platform's separator. A root may be written with either slash; a name never holds a
// backslash (MapName refuses it first).
void AppendElements(std::string& path, std::string_view s, bool either_separator) {
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t sep = pos;
    while (sep < s.size() && s[sep] != '/' && !(either_separator && s[sep] == '\\')) ++sep;
    std::string_view elem = s.substr(pos, sep - pos);
    if (!elem.empty() && elem != ".") {
      if (!path.empty()) path.push_back(platform::kPathSeparator);
      path.append(elem);
    }
    pos = sep + 1;
  }
}

std::string RootElements(std::string_view root) {
  std::string path;
  AppendElements(path, root, true);
  return path;
}

}  // namespace

StaticFileHandler::StaticFileHandler(std::string root)
    : root_path_(RootElements(root)), random_(&platform::RandomBytes) {}

bool StaticFileHandler::MapName(std::string_view name, std::string& path) const {
  if (name.find('\\') != std::string_view::npos) return false;
  // Join below the root and clean: empty and "." elements go, the platform's separator
  // joins what is left. The root's part is the same for every name.
  path = root_path_;
  AppendElements(path, name, false);
  if (path.empty()) {
    path = ".";
    return true;
  }
  // A first element with a colon could be read as a drive; keep it an entry of the root.
  std::size_t first_end = path.find(platform::kPathSeparator);
  std::string_view first = std::string_view(path).substr(0, first_end);
  if (first.find(':') != std::string_view::npos) {
    path.insert(0, 1, platform::kPathSeparator);
    path.insert(0, 1, '.');
  }
  return true;
}

bool StaticFileHandler::OpenName(std::string_view name, std::int64_t arrived, Opened& out,
                                 platform::FsFailure& failure) const {
  // Kept by the thread so that a long name costs no allocation per request.
  thread_local std::string path;
  if (!MapName(name, path)) {
    // "http: invalid character in file path": neither missing nor forbidden.
    failure = platform::FsFailure::kOther;
    return false;
  }
  if (const OpenedPath* seen = pass_opened.Find(
          [&](const OpenedPath& e) { return arrived < e.looked && e.path == path; })) {
    if (!seen->ok) {
      failure = seen->failure;
      return false;
    }
    seen->file->Rewind();
    out.file = seen->file;
    out.info = seen->info;
    return true;
  }
  const std::int64_t looked = platform::ArrivalClockNow();
  auto file = std::make_shared<platform::File>();
  platform::FsError err;
  if (!file->Open(path, err)) {
    failure = err.kind == platform::FsFailure::kOther ? WalkPrefixes(path, err.kind) : err.kind;
    if (OpenedPath* keep = pass_opened.Next()) *keep = {path, looked, false, failure, nullptr, {}};
    return false;
  }
  if (!file->Inspect(out.info, err)) {
    failure = err.kind;
    out.file = std::move(file);
    return false;
  }
  // Only regular files and directories are shared: a FIFO or device is read from its own
  // position, which its users would move under each other.
  if (out.info.is_regular || out.info.is_dir) {
    if (OpenedPath* keep = pass_opened.Next())
      *keep = {path, looked, true, platform::FsFailure::kOther, file, out.info};
  }
  out.file = std::move(file);
  return true;
}

void LocalRedirect(ResponseWriter& w, const Request& req, std::string_view target) {
  std::string location(target);
  if (!req.raw_query.empty()) location.append("?").append(req.raw_query);
  w.Header().Set("Location", location);
  w.WriteHeader(301);
}

void StaticFileHandler::Serve(const Request& req, ResponseWriter& w) {
  std::string rooted;
  std::string_view path = req.path;
  if (path.empty() || path[0] != '/') {
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
    rooted.append(path);
    path = rooted;
  }
  std::string name = CleanSlashPath(path);
  if (EndsWith(path, "/index.html")) {
    LocalRedirect(w, req, "./");
    return;
  }
  Opened opened;
  platform::FsFailure failure;
  if (!OpenName(name, req.arrived, opened, failure)) {
    SendOpenError(w, failure);
    return;
  }
  const bool slash = path.back() == '/';
  if (opened.info.is_dir && !slash) {
    std::string target = EscapeRedirectElement(LastElement(path));
    // A colon before any slash would read as a scheme.
    if (target.find(':') != std::string::npos) target.insert(0, "./");
    target.push_back('/');
    LocalRedirect(w, req, target);
    return;
  }
  if (!opened.info.is_dir && slash) {
    std::string target = "../";
    target.append(EscapeRedirectElement(LastElement(path)));
    LocalRedirect(w, req, target);
    return;
  }
  if (opened.info.is_dir) {
    ServeDirectory(req, w, name, opened);
    return;
  }
  std::string_view base = LastElement(name);
  SendFileContent(req, w, opened.file, base, opened.info.mtime, opened.info.size, random_);
}

void StaticFileHandler::ServeDirectory(const Request& req, ResponseWriter& w,
                                       std::string_view name, Opened& dir) const {
  // The index page stands in for the directory when it can be opened and inspected.
  thread_local std::string index_name;
  index_name.assign(name);
  if (index_name.size() > 1 && index_name.back() == '/') index_name.pop_back();
  if (index_name == "/") index_name.clear();
  index_name.append("/index.html");
  Opened index;
  platform::FsFailure ignored;
  Opened* target = &dir;
  if (OpenName(index_name, req.arrived, index, ignored)) target = &index;

  if (!target->info.is_dir) {
    SendFileContent(req, w, target->file, "index.html", target->info.mtime, target->info.size,
                    random_);
    return;
  }
  const ModTime& mtime = target->info.mtime;
  if (EvaluateIfModifiedSince(req, mtime) == PreconditionResult::kFalse) {
    SendNotModified(w);
    return;
  }
  if (!IsZeroModTime(mtime)) w.Header().Set("Last-Modified", FormatHttpDate(mtime.seconds));

  // Requests that arrive together for one directory share its opened descriptor, and so
  // also what reading it gave: the listing is read and sorted once, and each request makes
  // the same writes.
  const std::shared_ptr<platform::File>& opened = target->file;
  const KeptListing* listing = pass_listings.Find([&](const KeptListing& k) { return k.dir == opened; });
  // Where nothing may be kept (no event loop on this thread), one storage serves each
  // listing in turn.
  thread_local KeptListing unkept;
  if (!listing) {
    std::vector<platform::DirEntry> entries;
    platform::FsError err;
    if (!opened->ReadDirectory(entries, err)) {
      StderrLogger::Print("http: error reading directory: " + err.text);
      SendError(w, "Error reading directory", 500);
      return;
    }
    KeptListing* fresh = pass_listings.Next();
    if (fresh) {
      fresh->dir = opened;
    } else {
      fresh = &unkept;
    }
    RenderListing(entries, *fresh);
    listing = fresh;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  std::size_t begin = 0;
  for (std::size_t end : listing->ends) {
    w.Write(std::string_view(listing->text).substr(begin, end - begin));
    begin = end;
  }
  if (listing == &unkept) unkept.Release();  // a large listing's storage goes, as at a pass's end
}

}  // namespace srv
