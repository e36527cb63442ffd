#pragma once
#include <string>
#include <string_view>

namespace srv {

// Percent-encodes every byte of a URL path except ASCII letters, digits and
// "-._~$&+,/:;=@"; encoded bytes use two upper-case hexadecimal digits.
std::string EscapeUrlPath(std::string_view text);
void AppendEscapeUrlPath(std::string& out, std::string_view text);

// Makes text safe inside HTML element content and quoted attribute values.
std::string EscapeHtml(std::string_view text);
void AppendEscapeHtml(std::string& out, std::string_view text);

}  // namespace srv
