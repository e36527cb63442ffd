#pragma once
#include <string_view>

namespace srv::platform {

// Writes the bytes to standard error with as few system calls as the system allows;
// failures are ignored.
void WriteStderr(std::string_view bytes);

}  // namespace srv::platform
