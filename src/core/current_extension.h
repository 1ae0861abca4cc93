// The extension of the raw file the engine is opening ("dng", "cr2", ...),
// without the dot, its ASCII letters in lower case. The engine writes it; the
// decoder instances read it from their own threads, and every read sees a
// whole text.
#pragma once

#include <string>

namespace halvex {

void set_current_extension(const std::string& extension);
std::string current_extension();
// True when the current extension is exactly this text.
bool current_extension_is(const char* extension);

}  // namespace halvex
