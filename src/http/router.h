#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace srv {

// Maps request paths to handlers; also refuses the "*" target and sends requests whose path
// is not in clean form to the clean form.
class Router : public Handler {
 public:
  static Router& Default();

  // Registration happens before serving starts; afterwards the table is only read, so
  // lookups take no lock.
  void Register(std::string pattern, Handler* handler);
  void Serve(const Request& req, ResponseWriter& w) override;

  // The clean form of a request path as routing sees it.
  static std::string CleanPath(std::string_view path);

 private:
  Handler* Match(std::string_view path) const;

  struct Entry {
    std::string pattern;
    Handler* handler;
  };
  std::vector<Entry> entries_;
};

// The permanent redirect to `target`, an absolute path on this server.
void SendRedirect(const Request& req, ResponseWriter& w, std::string_view target);

}  // namespace srv
