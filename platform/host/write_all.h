#pragma once
// Writing a whole buffer to a descriptor that may be non-blocking.

#include <string>

namespace platform::host {

// Writes all of it, waiting a moment whenever the descriptor is full; false
// when the other end is gone.
bool WriteAll(int fd, const std::string& data);

}  // namespace platform::host
