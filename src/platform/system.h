#pragma once
#include <cstddef>
#include <string>

namespace srv::platform {

// The system's message for an error number (US English where the system can choose).
std::string SystemErrorMessage(int code);

// Fills `buf` from the system's cryptographically strong random source.
bool RandomBytes(void* buf, std::size_t n);

// Process set-up before serving: the soft limit of open descriptors is raised to the hard
// limit (so that only the system's own limit bounds the number of connections), and writes
// to a connection the peer has closed fail with an error instead of ending the process.
void PrepareProcess();

// The number of processors this process may run on (at least 1): one event loop each.
unsigned UsableProcessors();

}  // namespace srv::platform
