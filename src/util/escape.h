#pragma once
#include <string>
#include <string_view>

namespace srv {

// Percent-encodes every byte of a URL path except ASCII letters, digits and
// "-._~$&+,/:;=@"; encoded bytes use two upper-case hexadecimal digits.
std::string EscapeUrlPath(std::string_view text);
void AppendEscapeUrlPath(std::string& out, std::string_view text);

// A path element for a relative "Location", kept as decoded ("my dir" stays "my dir") except
// for what would send the client elsewhere: "%" (decoded once more), "?" and "#" (the start of
// a query or a fragment), control bytes (which a reply head cannot carry) and blanks at either
// end (which a header value loses) are percent-encoded, in upper-case hexadecimal.
std::string EscapeRedirectElement(std::string_view element);

// Makes text safe inside HTML element content and quoted attribute values.
std::string EscapeHtml(std::string_view text);
void AppendEscapeHtml(std::string& out, std::string_view text);

}  // namespace srv
