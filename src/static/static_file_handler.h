#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "platform/file.h"
#include "util/modtime.h"

namespace srv {

struct Request;
class ResponseWriter;

// Draws random bytes; false when the source fails.
using RandomSource = bool (*)(void* buf, std::size_t n);

// Serves the files and directories below one root directory.
class StaticFileHandler : public Handler {
 public:
  explicit StaticFileHandler(std::string root);
  void Serve(const Request& req, ResponseWriter& w) override;

  void set_random_source_for_testing(RandomSource source) { random_ = source; }

  // An opened object and what inspecting it found.
  struct Opened {
    std::shared_ptr<platform::File> file;
    platform::FileInfo info;
  };
  // Maps a clean name to its file-system path below the root, opens and inspects it.
  // On failure returns false with the failure's kind.
  // `arrived`: when the request arrived (Request::arrived), which decides whether what an
  // earlier request of the loop's pass found may serve it.
  bool OpenName(std::string_view name, std::int64_t arrived, Opened& out,
                platform::FsFailure& failure) const;

 private:
  bool MapName(std::string_view name, std::string& path) const;
  void ServeDirectory(const Request& req, ResponseWriter& w, std::string_view name,
                      Opened& dir) const;

  std::string root_path_;  // the root's elements, joined as MapName joins a name's
  RandomSource random_;
};

// The 301 redirect to a target relative to the request's own URL.
void LocalRedirect(ResponseWriter& w, const Request& req, std::string_view target);

// Answers with a file's content (whole, one range or several) after its preconditions.
void SendFileContent(const Request& req, ResponseWriter& w, std::shared_ptr<platform::File> file,
                     std::string_view name, const ModTime& mtime, std::int64_t size,
                     RandomSource random);

void SendNotModified(ResponseWriter& w);

}  // namespace srv
