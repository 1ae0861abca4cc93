// Pictures for the tests that open many pictures one after another in one
// engine or one window: generated DNGs of the forms that once left
// something of their own to the next picture, and the shared samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_files.h"
#include "support/sample_files.h"

namespace halvex::test_support {

// Pictures of every form that once left something of its own to the next
// picture opened, written into the folder, then copies of every shared
// sample the engine opens (when the sample folder is there), in the order
// given back: a picture that sets much comes right before pictures that set
// little. A DNG turned by its orientation (6), with a second colour matrix
// (the identity), both calibrations, an analog balance and a date; DNGs
// mirrored by each of the four mirrored orientations, with one matrix; a
// colour chart with one matrix; blacks in a block with row and column
// deltas beside masked columns; 14-bit samples stored through a table of
// 16,384 entries. Named "orientation-N.dng", the turned one lies between
// mirrored ones in a folder's order too, whichever way it is walked.
inline std::vector<std::filesystem::path> WritePicturesOfEveryForm(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  auto write = [&](const std::string& name, TestDngOptions o) {
    files.push_back(folder / name);
    WriteBytes(files.back(), MakeTestDng(o));
  };
  TestDngOptions turned;
  turned.orientation = 6;
  turned.secondMatrix = true;
  turned.dateTaken = "2021:07:04 17:39:26";
  write("orientation-6.dng", turned);
  for (const uint16_t orientation : {2, 4, 5, 7}) {
    TestDngOptions mirrored;
    mirrored.orientation = orientation;
    mirrored.cols = 420;
    write("orientation-" + std::to_string(orientation) + ".dng", mirrored);
  }
  TestDngOptions chart;
  chart.srgbPatches = true;
  write("chart.dng", chart);
  TestDngOptions deltas;
  deltas.blackLevels = {60, 64, 68, 72};
  deltas.blackRows = deltas.blackCols = 2;
  deltas.blackDeltaColumns = 24;
  deltas.blackDeltaRows = 16;
  deltas.maskedColumns = 8;
  write("deltas.dng", deltas);
  TestDngOptions table;
  table.bits = 14;
  table.linearizationBits = 14;
  write("table-14bit.dng", table);
  for (const std::filesystem::path& sample : testing::raw_samples(300000)) {
    files.push_back(folder / sample.filename());
    std::filesystem::copy_file(sample, files.back(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(files.back(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  return files;
}

}  // namespace halvex::test_support
