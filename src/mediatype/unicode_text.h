#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers shared by the media-type parser and the extension table.
namespace srv {

// Decodes the UTF-8 sequence at s[i]. On success stores the code point and its length in
// bytes and returns true. Overlong forms, surrogates, values above U+10FFFF and truncated
// sequences are invalid: the function returns false and the caller treats s[i] as one byte.
bool DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len);

// True when every byte is below 0x80.
bool IsAscii(std::string_view s);

// Lower-cases text the way extensions and media types are compared: an all-ASCII string
// byte by byte ("A"-"Z" to "a"-"z"), anything else code point by code point with the
// Unicode simple lower-case mapping. Bytes that are not valid UTF-8 stay as they are.
std::string LowerCase(std::string_view s);

// Length in bytes of the Unicode white-space character (White_Space property) at s[i], or 0
// when there is none there.
std::size_t UnicodeSpaceAt(std::string_view s, std::size_t i);

// Length in bytes of the Unicode white-space character that ends s, or 0.
std::size_t UnicodeSpaceBefore(std::string_view s);

std::string_view TrimLeftUnicodeSpace(std::string_view s);
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace srv
