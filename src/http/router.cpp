/*
 * Decides which handler serves a request. Serve refuses the "*" target with 400 and passes CONNECT
 * straight to a match on its raw path. Any other path that cleaning would change gets a 301 to the
 * cleaned form through SendRedirect. Every remaining path runs the best-matching handler, or gets
 * a 404 when nothing matches.
 */
#include "http/router.h"

#include <mutex>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/send_error.h"
#include "util/clean_path.h"
#include "util/escape.h"

namespace srv {

Router& Router::Default() {
  // A function-local static, so it is built on the first call, and the language makes that first
  // construction safe across threads.
  static Router router;
  return router;
}

void Router::Register(std::string pattern, Handler* handler) {
  // Duplicates are kept. Match replaces its choice only on a strictly longer pattern, so among
  // equal patterns the one registered first wins.
  entries_.push_back({std::move(pattern), handler});
}

// Picks the longest matching pattern. For example, with "/" and "/img/" registered, "/img/a.png"
// matches both and "/img/" wins at 5 bytes. "/img" matches only "/", because a prefix pattern
// needs its trailing slash.
Handler* Router::Match(std::string_view path) const {
  Handler* best = nullptr;
  std::size_t best_len = 0;
  for (const Entry& e : entries_) {
    const std::string& p = e.pattern;
    // substr clamps when the path is shorter than the pattern, so the comparison then simply
    // fails.
    bool match = !p.empty() && p.back() == '/' ? path.substr(0, p.size()) == p : path == p;
    if (match && (best == nullptr || p.size() > best_len)) {
      best = e.handler;
      best_len = p.size();
    }
  }
  return best;
}

namespace {

// True when cleaning would leave the path as it is, which is the common case; checking it
// needs no allocation.
bool IsClean(std::string_view p) {
  // Clean here means: one leading slash, no empty element (as in "//"), and no "." or ".."
  // element. A trailing slash is allowed, so "/" and "/a/" both count as clean.
  if (p.empty() || p[0] != '/') return false;
  std::size_t pos = 1;
  while (pos < p.size()) {
    std::size_t slash = p.find('/', pos);
    std::size_t end = slash == std::string_view::npos ? p.size() : slash;
    std::string_view elem = p.substr(pos, end - pos);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return true;
}

}  // namespace

std::string Router::CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p;
  if (path[0] != '/') {
    p.reserve(path.size() + 1);
    p.push_back('/');
  }
  p.append(path);
  std::string np = CleanSlashPath(p);
  // A trailing slash on the input survives cleaning, except when the result is "/" itself, which
  // would otherwise become "//".
  if (p.back() == '/' && np != "/") np.push_back('/');
  return np;
}

void SendRedirect(const Request& req, ResponseWriter& w, std::string_view target) {
  // Only the raw query can carry bytes above 0x7F here; keep the header ASCII.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string location;
  location.reserve(target.size());
  for (unsigned char c : target) {
    // A byte such as 0xC3 becomes "%c3". Lower-case hex is used.
    if (c >= 0x80) {
      location.push_back('%');
      location.push_back(kHex[c >> 4]);
      location.push_back(kHex[c & 15]);
    } else {
      location.push_back(static_cast<char>(c));
    }
  }
  w.Header().Set("Location", location);
  if (req.IsGet() || req.IsHead()) w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  // Only GET gets a body, with the target HTML-escaped inside the link. HEAD gets the same content
  // type but no body.
  if (req.IsGet()) {
    std::string body = "<a href=\"";
    AppendEscapeHtml(body, target);
    body.append("\">Moved Permanently</a>.\n\n");
    w.Write(body);
  }
}

void Router::Serve(const Request& req, ResponseWriter& w) {
  if (req.target == "*") {
    // The request has no body here, so only HTTP/1.1 or later is told the connection will close.
    if (req.AtLeast11()) w.Header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  if (req.method == "CONNECT") {
    Handler* h = req.path.empty() ? nullptr : Match(req.path);
    if (!h) {
      SendError(w, "404 page not found", 404);
      return;
    }
    h->Serve(req, w);
    return;
  }
  std::string clean;
  // IsClean avoids building a string for the common case. A redirect happens only when the cleaned
  // form really differs from the path.
  if (!IsClean(req.path) && (clean = CleanPath(req.path)) != req.path) {
    std::string target = EscapeUrlPath(clean);
    // The query is appended unescaped. SendRedirect then percent-encodes any byte above 0x7F.
    if (!req.raw_query.empty()) target.append("?").append(req.raw_query);
    SendRedirect(req, w, target);
    return;
  }
  Handler* h = Match(req.path);
  if (!h) {
    SendError(w, "404 page not found", 404);
    return;
  }
  h->Serve(req, w);
}

}  // namespace srv
