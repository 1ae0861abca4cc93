// A maker-note block read on its own, as the EXIF directory enters it: the
// header forms of every maker, nested notes, the preview directories, the
// colour-balance blocks and their decryption. What a note does depends on
// the make the file named before it, so the first byte chooses the context:
// bits 0-3 the make (and a model for Canon), bit 4 the thumbnail instance,
// bit 5 the Motorola byte order, bit 6 no raw image yet, bit 7 a CR2
// file's name; the rest is the note.
#include <cstring>

#include "core/current_extension.h"
#include "fuzz_support.h"

namespace {

struct Context {
  const char* make;
  const char* model;
};
constexpr Context kContexts[16] = {
    {"", ""},
    {"Canon", "EOS 5D Mark III"},
    {"Canon", "EOS 400D"},
    {"NIKON CORPORATION", "NIKON D300"},
    {"NIKON", "COOLPIX P7000"},
    {"KONICA MINOLTA", "DYNAX 7D"},
    {"PENTAX", "K10D"},
    {"SAMSUNG", "GX10"},
    {"OLYMPUS IMAGING CORP.", "E-3"},
    {"FUJIFILM", "FinePix S5Pro"},
    {"SONY", "DSLR-A100"},
    {"Panasonic", "DMC-LX3"},
    {"LEICA", "M8"},
    {"EASTMAN KODAK COMPANY", "DCS Pro 14N"},
    {"Nokia", "N95"},
    {"Minolta", "DiMAGE A2"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t mode = halvex::fuzz::take_byte(data, size);
  halvex::fuzz::FuzzDecoder d(data, size,
                              mode & 0x10 ? halvex::DecoderInstanceKind::thumbnail : halvex::DecoderInstanceKind::main);
  const Context& c = kContexts[mode & 15];
  std::strcpy(d->make, c.make);
  std::strcpy(d->model, c.model);
  if (mode & 0x40) d->raw_image_count = 0;
  static bool cr2 = false;
  if (cr2 != bool(mode & 0x80)) {
    cr2 = mode & 0x80;
    halvex::set_current_extension(cr2 ? "cr2" : "");
  }
  d.run([mode](halvex::Decoder& dec) {
    dec.byte_order = mode & 0x20 ? 0x4D4D : 0x4949;
    dec.parse_maker_notes(0, 0);
  });
  return 0;
}
