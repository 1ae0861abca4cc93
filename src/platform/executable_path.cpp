/*
 * Finds the executable's folder by reading its /proc link and cutting off the file name.
 */
#include "platform/executable_path.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace halvex::platform {

std::string executable_folder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts silently, so only a result shorter than the buffer is surely whole.
    if (size_t(n) < buffer.size()) {
      std::string path(buffer.data(), size_t(n));
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos) return {};
      // For "/app" the folder is "/", not empty.
      return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);  // the link was cut: try a larger buffer
  }
}

}  // namespace halvex::platform
