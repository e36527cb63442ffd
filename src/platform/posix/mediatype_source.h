#pragma once
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mediatype_source.h"

namespace srv::platform {

// Media-type rows from a mime.types file: every line "type ext1 ext2 ..." gives the keys
// ".ext1", ".ext2", ... whose "Content Type" is `type`, a plain string value. "#" starts a
// comment. A file that cannot be read is a failed listing.
class MimeTypesFileSource final : public MediaTypeSource {
 public:
  explicit MimeTypesFileSource(std::string path);

  // Reads the file. A key named on several lines is listed once, at its last line, with the
  // type of that line: the table then ends up as if the lines had been entered in order.
  bool ListNames(std::vector<std::string>& names) const override;
  ContentType ReadContentType(const std::string& name) const override;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::string> types_;
};

}  // namespace srv::platform
