#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace srv {

// A parsed media type such as "text/plain; charset=utf-8".
struct MediaType {
  // Lower case: "type/subtype", or a single token.
  std::string type;
  // Parameter names (lower case) and decoded values, in ascending byte order of the names,
  // each name once.
  std::vector<std::pair<std::string, std::string>> params;

  // The value of a parameter, or nullptr when there is none by that name.
  const std::string* Param(std::string_view name) const;
  // Sets a parameter, replacing an earlier value of the same name; keeps the names sorted.
  void SetParam(std::string_view name, std::string_view value);

  bool operator==(const MediaType&) const = default;
};

// A token: one or more bytes from 0x21 to 0x7E other than ( ) < > @ , ; : \ " / [ ] ? =.
bool IsMediaTypeToken(std::string_view s);
bool IsMediaTypeSeparator(unsigned char c);

// Parses a media type with its parameters, including RFC 2231 extended and continued
// parameters. Returns false (and leaves `out` alone) when the text is not a media type.
bool ParseMediaType(std::string_view text, MediaType& out);

// The type, then "; name=value" for each parameter in ascending byte order of the names.
// A value is written as a token when it is one, as a quoted string when it is printable
// ASCII (tab allowed), and otherwise in the RFC 2231 extended form with charset utf-8.
std::string FormatMediaType(const MediaType& media_type);

}  // namespace srv
