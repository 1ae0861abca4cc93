// Where the running executable lives.
#pragma once

#include <string>

namespace halvex::platform {

// Folder of the running executable (resolved from /proc/self/exe), without a
// trailing separator; empty when it cannot be resolved.
std::string executable_folder();

}  // namespace halvex::platform
