#pragma once
// What a relative path must satisfy before it is handed to the Windows file system. The
// system's own name parsing would otherwise let a request reach objects that no plain name
// inside the served tree names: devices (CON, COM1, ...), alternate data streams
// ("a.txt::$DATA"), or one entry under several spellings.
#include <string>
#include <string_view>

namespace srv::platform {

enum class PathVerdict {
  kOk,        // `wide` holds the path in UTF-16
  kNotExist,  // answered as if no such entry existed
  kInvalid,   // a name the system would refuse outright (an embedded NUL)
};

// Checks every element of `path` (separated by "\" or "/"; a lone "." element is the
// working directory) and converts it to UTF-16. An element is refused as not existing when
//   - it is not valid UTF-8 (two byte strings would otherwise convert to one name);
//   - it holds a colon (past the first element, which the caller keeps from being a drive,
//     a colon can only select an alternate data stream);
//   - it ends in a dot or a space (the system drops those, so the element could only be
//     another spelling of a name in the same directory; such names cannot be created
//     through the system's usual calls) or consists of dots and spaces alone;
//   - it is a reserved device name, in any letter case, with or without an extension and
//     trailing dots or spaces: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM/LPT followed
//     by a superscript one, two or three, CONIN$, CONOUT$.
PathVerdict CheckPath(std::string_view path, std::wstring& wide);

// True for a reserved device name as described above (the element alone).
bool IsReservedDeviceName(std::string_view element);

}  // namespace srv::platform
