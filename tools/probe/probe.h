// Identifies (and optionally loads) raw files with the decoder and describes
// what the decoder state holds as one line of JSON per file.
#pragma once

#include <string>

namespace halvex::probe {

enum class Instance { main, thumbnail };

struct ProbeOptions {
  Instance instance = Instance::main;
  bool load = false;
};

// Never throws: a file that cannot be identified or loaded gets an "error".
std::string probe_file(const std::string& path, const ProbeOptions& options);

}  // namespace halvex::probe
