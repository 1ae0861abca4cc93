// halvex-probe [--instance main|thumb] [--load [--demosaic N --out FILE.ppm]] FILE...
// Prints what the decoder finds in each file, one JSON object a line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "probe/probe.h"

// Turns the command line into one set of options and a list of files, then hands the files to
// probe_file in order and prints each returned JSON line. Probing starts only after the whole line
// is parsed, so an option applies to every file wherever it stands. A usage error returns 2 before
// a file is opened, while trouble with a file shows only in its own JSON line and leaves the exit
// status 0.
int main(int argc, char** argv) {
  halvex::probe::ProbeOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--load") {
      options.load = true;
    } else if (arg == "--demosaic" && i + 1 < argc) {
      const std::string v = argv[++i];
      // Exactly one digit passes: "10" fails on its length and "6" on its range, so the
      // subtraction below yields 0 to 5.
      if (v.size() != 1 || v[0] < '0' || v[0] > '5') {
        std::fprintf(stderr, "halvex-probe: demosaic method must be 0 to 5, not '%s'\n", v.c_str());
        return 2;
      }
      options.demosaic = v[0] - '0';
    } else if (arg == "--out" && i + 1 < argc) {
      options.out_path = argv[++i];
    } else if (arg == "--instance" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "thumb" || v == "thumbnail") options.instance = halvex::probe::Instance::thumbnail;
      else if (v == "main") options.instance = halvex::probe::Instance::main;
      else {
        std::fprintf(stderr, "halvex-probe: unknown instance '%s'\n", v.c_str());
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      std::puts("usage: halvex-probe [--instance main|thumb] [--load [--demosaic N --out FILE.ppm]] FILE...");
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  if (options.demosaic >= 0 && (!options.load || options.out_path.empty())) {
    std::fputs("halvex-probe: --demosaic needs --load and --out FILE.ppm\n", stderr);
    return 2;
  }
  if (files.empty()) {
    std::fputs("usage: halvex-probe [--instance main|thumb] [--load [--demosaic N --out FILE.ppm]] FILE...\n", stderr);
    return 2;
  }
  for (const std::string& f : files) {
    const std::string line = halvex::probe::probe_file(f, options);
    std::printf("%s\n", line.c_str());
    // Flushed per file, so lines already finished reach a pipe even if a later file ends the
    // process.
    std::fflush(stdout);
  }
  return 0;
}
