// fuzz-options: -max_len=16384
// Sony (encrypted rows, ARW1 columns, ARW2 blocks), Samsung (the three
// predictive codings) and SMaL (arithmetic-coded segments with gap rows).
// Input: the loader frame header, then the data. The encrypted Sony loader
// reads its keys at fixed places far into a file: its input is laid out as
// such a file, the header block (40 bytes) and the key table (1025 bytes)
// first, then the rows.
#include "loader_fuzz_frame.h"

namespace {

using halvex::Decoder;

constexpr halvex::DecoderRoutine kLoaders[] = {
    &Decoder::sony_encrypted_load_raw, &Decoder::sony_arw1_load_raw,  &Decoder::sony_arw2_load_raw,
    &Decoder::samsung_v1_load_raw,     &Decoder::samsung_v2_load_raw, &Decoder::samsung_v3_load_raw,
    &Decoder::smal6_load_raw,          &Decoder::smal9_load_raw,
};

constexpr size_t kSonyHeaderAt = 164600;
constexpr size_t kSonyKeysAt = 200896;
constexpr size_t kSonyHeaderBytes = 40;
constexpr size_t kSonyKeyBytes = 1025;

halvex::fuzzing::Payload set_up(Decoder& d, const halvex::fuzzing::FrameHeader& h, halvex::fuzzing::Payload payload,
                                halvex::DecoderRoutine loader, std::vector<uint8_t>& storage) {
  d.strip_start = int32_t((h.value_a() & 0xFFFF) % (payload.size + 1));
  if (loader != &Decoder::sony_encrypted_load_raw) return payload;
  const size_t header = std::min(payload.size, kSonyHeaderBytes);
  const size_t keys = std::min(payload.size - header, kSonyKeyBytes);
  const size_t rows = payload.size - header - keys;
  const size_t rows_at = kSonyKeysAt + kSonyKeyBytes;
  storage.assign(rows_at + rows, 0);
  std::memcpy(storage.data() + kSonyHeaderAt, payload.data, header);
  std::memcpy(storage.data() + kSonyKeysAt, payload.data + header, keys);
  if (rows) std::memcpy(storage.data() + rows_at, payload.data + header + keys, rows);
  d.data_offset = int32_t(rows_at + h.u16(14) % (rows + 1));
  return {storage.data(), storage.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return halvex::fuzzing::run_loader_family(data, size, kLoaders, set_up);
}
