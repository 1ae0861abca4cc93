// Releases a lossless-JPEG decoder record however its user ends (also when
// the file is abandoned by an exception).
#pragma once

#include "decoder/decoder.h"

namespace halvex {

class LjpegRelease {
 public:
  LjpegRelease(Decoder& d, LjpegDecoder& jh) : d_(d), jh_(jh) {}
  ~LjpegRelease() { d_.ljpeg_free(&jh_); }
  LjpegRelease(const LjpegRelease&) = delete;
  LjpegRelease& operator=(const LjpegRelease&) = delete;

 private:
  Decoder& d_;
  LjpegDecoder& jh_;
};

}  // namespace halvex
