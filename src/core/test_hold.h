// A test holds the program at a named point of its own, to act in the moment
// the point stands for (a folder found moved, a stage of the start).
#pragma once

namespace halvex {

// With HALVEX_TEST_HOLD="point:file" naming this point, the file is made and
// the calling thread waits until the test has removed it; the first time
// only, and never for longer than ten minutes (the file is then removed here,
// so that the test sees the hold end). Any other point passes at once.
void HoldForTest(const char* point);

}  // namespace halvex
