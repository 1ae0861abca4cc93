// What tells one photograph from another, whatever file holds it: taken
// when the picture loads, and checked against a file before that file is
// taken for the picture (rewritten in place, renamed over it, or found
// elsewhere). A metadata tool writes the picture anew with its raw data
// moved but not changed, whatever it changes of the rest (its capture time
// shifted to mend the camera's clock, its camera's name); another
// photograph of the same size, even one of the same camera in the same
// second, differs in its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

struct FIBITMAP;

namespace halvex {

class Decoder;
struct DecoderState;

struct PhotographFingerprint {
  enum class Kind : uint8_t {
    kNone,    // the picture did not load: no file holds it but the one opened, unchanged
    kRaw,     // a raw file: its camera, capture time and raw size, and its raw data as the loader decoded it
    kPixels,  // a picture read whole (JPEG, PNG, EXR, HDR): its pixels
  };
  Kind kind = Kind::kNone;
  std::string make, model;
  int64_t captureTime = 0;
  uint32_t width = 0, height = 0;  // the raw frame's, or the picture's
  uint64_t hash = 0;
  // Of a raw file: a hash of its raw data's first bytes as the file stores
  // them (StoredRawHash), which a metadata tool leaves as they were.
  uint64_t storedHash = 0;
  // Of a raw file: how its raw data are stored (the loader's name), and the
  // sub-seconds of its capture time as the camera gives them ("25" for a
  // quarter; empty: none), which tell a burst's frames of one second apart.
  std::string coding, subSeconds;
  // The frame the raw data was decoded into (margins and size after the
  // camera's own corrections), given to a file's decode to be checked.
  uint16_t frameTop = 0, frameLeft = 0, frameWidth = 0, frameHeight = 0;
  bool operator==(const PhotographFingerprint&) const = default;
};

// A fingerprint of the bytes; the same bytes give the same value.
uint64_t ContentHash(const void* data, size_t size);

// A hash of a part of the raw data as the file stores them, not decoded:
// the first bytes of their first piece, and those at its middle where the
// file gives its length, read where the file's own directories put them
// (after identification, before the loader). Cheap: a few pieces of 32 KiB.
uint64_t StoredRawHash(Decoder& decoder);

// The raw data the decoder's loader has just decoded (before anything else
// touched the image), with what identification read of the shot and the
// hash of the data as stored that was taken before the loader ran.
PhotographFingerprint RawFingerprint(const DecoderState& decoder, uint64_t storedHash);

// The pixels of a picture read whole: `height` rows top first, each given
// by `row` as `width` pixels of `step` bytes with red, green and blue at
// those offsets.
PhotographFingerprint EightBitFingerprint(int32_t width, int32_t height,
                                          const std::function<const uint8_t*(int32_t)>& row, int step, int red,
                                          int green, int blue);
// The same of an RGB float bitmap of the image library.
PhotographFingerprint FloatFingerprint(FIBITMAP* bitmap);

// Whether the file holds the photograph: read within the bounds of a load
// (a raw file's identification, and its raw data decoded and compared only
// when the raw size is the photograph's and either the camera and capture
// time are too or the data as stored begin as the photograph's do: a file
// whose capture time or camera name a metadata tool changed is decoded, a
// folder of one camera's other photographs is not; a picture read whole
// decoded again). False for anything else, and for a file that cannot be
// read. Any thread; the engine's decoder is not touched.
bool FileHoldsPhotograph(const std::filesystem::path& file, const PhotographFingerprint& photograph);

// How many raw files the checks have decoded so far in this process (any
// thread): what looking for a picture costs, for the tests that bound it.
uint64_t RawFilesDecodedByChecks();

// The check of a file against the photograph, for the search of a moved
// picture.
platform::PhotographCheck CheckAgainst(PhotographFingerprint photograph);

// What the sidecar written for the photograph records of it; nothing known
// for a picture that is no raw file.
SidecarPhotograph SidecarRecordOf(const PhotographFingerprint& photograph);

// Whether a sidecar that records `recorded` was written for the photograph
// `picture` (SidecarRecordOf the picture) of the picture under the name
// `image`. One that records nothing (another program's, or an older one)
// is taken by its name, as is any by a picture that is no raw file. Files
// whose raw data are stored alike are the same photograph only when their
// stored data are (a burst's frames share a camera and a second; a metadata
// tool that shifted the time leaves the data). Between files stored
// otherwise (a camera's file and the DNG converted from it) the camera and
// the capture time decide, as the files hold them now: where the record
// names a file of its kind under the picture's name that still holds the
// recorded data (the raw file beside its DNG), its camera and time are read
// from that file, so that a tool that changed both files since the record
// was written leaves them one photograph. Where only one of the two agrees,
// they are one photograph only when both record sub-seconds, the same (a
// tool that shifted the time of one leaves them, a burst's frames differ in
// them), and the raw data's sizes do not differ: without sub-seconds another
// frame of the camera, or another camera's photograph of the same second,
// could not be told from it. Any thread; the engine's decoder is not
// touched. Without a name, the record is taken as it is.
bool IsSamePhotograph(const SidecarPhotograph& recorded, const SidecarPhotograph& picture,
                      const std::filesystem::path& image = {});

// The photograph a raw file holds as far as its identification and its
// data as stored tell, without a decode: its camera, capture time, coding
// and stored data's hash (a fingerprint of kind kRaw without the decoded
// data's hash), to be held against what a sidecar records. Of kind kNone
// for a file that is no raw file the engine loads. Any thread; the
// engine's decoder is not touched.
PhotographFingerprint IdentifiedPhotograph(const std::filesystem::path& file);

// The photograph the engine loaded from the file the window opened (known
// by its identity), published by the load thread once the load has taken
// it (or given up: a fingerprint of no kind); none while it has not. A
// caller that finds none is sent kLookForShownPicture once it is published.
void PublishOpenedPhotograph(const platform::FileIdentity& opened, const PhotographFingerprint& photograph);
std::optional<PhotographFingerprint> OpenedPhotograph(const platform::FileIdentity& opened);
// The window opens another picture: what was published is of an older one.
void ForgetOpenedPhotograph();

}  // namespace halvex
