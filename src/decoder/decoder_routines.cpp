// The name table of the loaders and preview writers.
#include <cstring>

#include "decoder/decoder.h"

namespace halvex {

namespace {
struct RoutineName {
  DecoderRoutine routine;
  const char* name;
};

// The trailing comma lets the two lists run on into one initializer: jpeg_thumb becomes
// {&Decoder::jpeg_thumb, "jpeg_thumb"}, and the next entry follows directly.
#define HALVEX_ROUTINE_ENTRY(n) {&Decoder::n, #n},
const RoutineName kRoutineNames[] = {HALVEX_RAW_LOADERS(HALVEX_ROUTINE_ENTRY)
                                         HALVEX_PREVIEW_WRITERS(HALVEX_ROUTINE_ENTRY)};
#undef HALVEX_ROUTINE_ENTRY
}  // namespace

// Gives a string literal, which the caller must not free; null for a null routine or one outside
// both lists.
const char* decoder_routine_name(DecoderRoutine routine) {
  if (!routine) return nullptr;
  for (const RoutineName& entry : kRoutineNames) {
    if (entry.routine == routine) return entry.name;
  }
  return nullptr;
}

// The whole name must match, case included; an unknown name gives null.
DecoderRoutine decoder_routine_by_name(const std::string& name) {
  for (const RoutineName& entry : kRoutineNames) {
    if (name == entry.name) return entry.routine;
  }
  return nullptr;
}

}  // namespace halvex
