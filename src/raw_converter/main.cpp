// Halvex. Until the application window exists the program describes the
// image it is given, as the decoder identifies it.
#include <cstdio>
#include <string>

#include "probe/probe.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::puts("Halvex: give the path of a raw image to describe it.");
    return 0;
  }
  // The command line names one image; blanks in its path split it into arguments.
  std::string path = argv[1];
  for (int i = 2; i < argc; ++i) path += std::string(" ") + argv[i];
  std::printf("%s\n", halvex::probe::probe_file(path, {}).c_str());
  return 0;
}
