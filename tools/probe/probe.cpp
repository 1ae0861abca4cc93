/*
 * Opens one file, lets a decoder identify it and writes the decoder's fields as one JSON object.
 * The Decoder is the shared state: identification fills it, the loader fills its image, and the
 * demosaic and PPM steps then work on that image, so they must run in this order. Members are
 * appended as each stage finishes, so a failure caught midway still returns what was gathered,
 * followed by an error.
 */
#include "probe/probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/current_extension.h"
#include "decoder/decoder.h"
#include "decoder/input/buffer_pool.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"

namespace halvex::probe {

namespace {

// Builds one flat JSON object by appending. Keys are neither escaped nor checked for duplicates,
// so callers pass plain literals.
class JsonLine {
 public:
  // A text of the file: bytes above ASCII are read as Latin-1, as cameras
  // write them.
  void text(const char* key, const std::string& value) { raw(key, Quoted(value, true)); }
  // A file name: shown as UTF-8 (U+FFFD for a byte that is not).
  void name(const char* key, const std::string& value) { raw(key, Quoted(platform::DisplayText(value), false)); }
  void null(const char* key) { raw(key, "null"); }
  void number(const char* key, double value) {
    // JSON has no form for NaN or infinity, so such a value is written as null.
    if (!std::isfinite(value)) return null(key);
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", value);
    raw(key, b);
  }
  void integer(const char* key, long long value) { raw(key, std::to_string(value)); }
  void numbers(const char* key, const float* values, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
      char b[64];
      // A value that is not finite becomes 0 here rather than null, which keeps the array at n
      // plain numbers.
      std::snprintf(b, sizeof b, "%s%.9g", i ? "," : "", std::isfinite(values[i]) ? double(values[i]) : 0.0);
      s += b;
    }
    raw(key, s + "]");
  }
  void raw(const char* key, const std::string& value) {
    // An empty buffer marks the first member, which opens the brace; later ones get a comma. The
    // closing brace is added only to the copy str() returns, so more members can still follow.
    out_ += out_.empty() ? "{" : ",";
    out_ += "\"";
    out_ += key;
    out_ += "\":" + value;
  }
  std::string str() const { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  // Quotes and escapes the text; `latin1` escapes every byte above ASCII as
  // the Latin-1 letter of its value, else the text is UTF-8 and kept.
  static std::string Quoted(const std::string& value, bool latin1) {
    std::string escaped;
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        escaped += '\\';
        escaped += char(c);
      } else if (c < 0x20 || c == 0x7F || (latin1 && c > 0x7F)) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        escaped += u;
      } else {
        escaped += char(c);
      }
    }
    return "\"" + escaped + "\"";
  }
  std::string out_;
};

// Stops at the first zero byte or at the capacity, so a field filled to its last byte without a
// terminator is not read past its end.
std::string bounded_text(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// Runs after identification and before loading, so these are the values as identification left
// them.
void describe_state(const Decoder& d, JsonLine& j) {
  j.text("make", bounded_text(d.make, sizeof d.make));
  j.text("model", bounded_text(d.model, sizeof d.model));
  j.integer("raw_width", d.raw_width);
  j.integer("raw_height", d.raw_height);
  j.integer("width", d.width);
  j.integer("height", d.height);
  j.integer("top_margin", d.top_margin);
  j.integer("left_margin", d.left_margin);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", d.cfa_pattern);
  j.text("cfa_pattern", hex);
  j.integer("channel_count", d.channel_count);
  j.text("color_letters", bounded_text(d.color_letters, sizeof d.color_letters));
  j.integer("bits_per_sample", d.bits_per_sample);
  j.integer("compression", d.compression);
  if (const char* name = decoder_routine_name(d.load_raw)) j.text("loader", name);
  else j.null("loader");
  j.integer("raw_image_count", d.raw_image_count);
  j.integer("data_offset", d.data_offset);
  if (const char* name = decoder_routine_name(d.write_thumb)) j.text("thumb_kind", name);
  else j.null("thumb_kind");
  j.integer("thumb_offset", d.thumb_offset);
  j.integer("thumb_length", d.thumb_length);
  j.integer("thumb_width", d.thumb_width);
  j.integer("thumb_height", d.thumb_height);
  j.number("iso_speed", d.iso_speed);
  j.number("exposure_time", d.exposure_time);
  j.number("f_number", d.f_number);
  j.number("focal_length", d.focal_length);
  j.integer("capture_time", d.capture_time);
  j.integer("orientation", d.orientation);
  j.integer("black_level", d.black_level);
  j.integer("white_level", d.white_level);
  j.numbers("camera_multipliers", d.camera_multipliers, 4);
  j.numbers("pre_multipliers", d.pre_multipliers, 4);
  j.integer("dng_version", d.dng_format_version);
  j.integer("data_error_count", d.data_error_count);
  // What the file holds that the decoder reads but does not decode.
  if (d.refusal) j.text("refusal", d.refusal);
}

// The load pipeline's side of the main instance: one buffer for the image,
// the input at data_offset, then the selected loader.
void load_into_buffer(Decoder& d, JsonLine& j, const ProbeOptions& options) {
  // File to image: the buffer (its first touch included) and the loader.
  const auto start = std::chrono::steady_clock::now();
  // Built before the loader runs and kept until the function returns, because the checksum, the
  // means and the demosaic all read d.image.
  LoadBuffer buffer(d);
  const uint64_t visible = buffer.visible_pixels();
  run_loader(d);
  // Taken before the hashing, so load_ms leaves out the cost of the checksum and means.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  uint64_t hash = 1469598103934665603ull;
  double sums[4] = {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(d.image);
  // Eight bytes a pixel cover its four channels. The hash depends on byte order and position, and
  // it is taken before any demosaic, so the method chosen does not change it.
  for (uint64_t i = 0; i < visible * 8; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  for (uint64_t p = 0; p < visible; ++p)
    for (int c = 0; c < 4; ++c) sums[c] += d.image[p][c];
  j.number("load_ms", ms);
  char h[32];
  std::snprintf(h, sizeof h, "%016llx", static_cast<unsigned long long>(hash));
  j.text("checksum", h);
  float means[4];
  for (int c = 0; c < 4; ++c) means[c] = visible ? float(sums[c] / double(visible)) : 0.0f;
  j.numbers("channel_means", means, 4);
  // Read again after the loader; describe_state has already written the count from before it.
  j.integer("data_error_count_after_load", d.data_error_count);

  if (options.demosaic >= 0) {
    j.text("demosaic", run_demosaic(d, options.demosaic));
    std::string error;
    if (write_demosaic_ppm(d, options.out_path, &error)) j.name("ppm", options.out_path);
    else j.text("error", error);
  }
}

}  // namespace

std::string probe_file(const std::string& path, const ProbeOptions& options) {
  JsonLine j;
  j.name("file", path);
  Decoder& d = options.instance == Instance::thumbnail ? thumbnail_decoder() : main_decoder();
  // Declared outside the try so that the cleanup after the handlers can see them. At most one is
  // opened, depending on the instance.
  RawFileStream* stream = nullptr;
  FILE* file = nullptr;
  try {
    set_current_extension(platform::LowerExtension(path));
    if (options.instance == Instance::thumbnail) {
      file = platform::OpenRegularFileStream(path);
      if (!file) {
        j.text("error", "cannot open file");
        // Nothing is open and d.input is not yet assigned, so this return can skip the cleanup at
        // the end.
        return j.str();
      }
      d.input = DecoderInput(file);
      d.thumb_length = 0;
    } else {
      stream = raw_stream_open_mapped(std::filesystem::path(path), "rb");
      if (!stream) {
        j.text("error", "cannot open file");
        return j.str();
      }
      d.input = DecoderInput(stream);
      prepare_main_instance(d);
    }
    d.input_path = path;
    d.identify_guarded();
    describe_state(d, j);
    if (options.load) {
      // The first matching reason wins: a refused file that also has no loader reports "not
      // loadable" here, and its refusal text stands under "refusal".
      if (options.instance != Instance::main) {
        j.text("error", "loading needs the main instance");
      } else if (d.raw_image_count == 0 || !d.load_raw) {
        j.text("error", "not loadable");
      } else if (d.refusal) {
        j.text("error", d.refusal);
      } else {
        load_into_buffer(d, j, options);
      }
    }
  } catch (int code) {
    // The decoder's int exceptions do not derive from std::exception and need their own handler.
    // If identification throws, describe_state never ran and the line holds only the file and the
    // error.
    j.text("error", "decoder abandoned the file (" + std::to_string(code) + ")");
  } catch (const std::exception& e) {
    j.text("error", e.what());
  } catch (...) {
    j.text("error", "unknown failure");
  }
  // Reached after success and after a caught exception alike. The decoder is held by reference and
  // outlives this call, so its input is detached before the stream under it is closed.
  d.input = DecoderInput();
  d.input_path.clear();
  if (stream) raw_stream_close(stream);
  if (file) std::fclose(file);
  return j.str();
}

// The picture can override the method asked for: a layered sensor is tested first, then a missing
// colour filter. The returned name therefore tells what really ran; method 5 gives
// xtrans_interpolate for a cfa_pattern of 9 and ppg_interpolate for others.
std::string run_demosaic(Decoder& d, int method) {
  d.pre_interpolate();
  if (d.layered_sensor) {
    d.layered_sensor_interpolate();
    return "layered_sensor_interpolate";
  }
  if (d.cfa_pattern == 0) return "none";
  switch (method) {
    case 2:
      d.ahd_interpolate();
      return "ahd_interpolate";
    case 3:
      d.ppg_interpolate();
      return "ppg_interpolate";
    case 4:
      d.vng_interpolate();
      return "vng_interpolate";
    case 5:
      if (d.cfa_pattern == 9) {
        d.xtrans_interpolate(1);
        return "xtrans_interpolate";
      }
      d.ppg_interpolate();
      return "ppg_interpolate";
    default:
      d.bilinear_interpolate();
      return "bilinear_interpolate";
  }
}

bool write_demosaic_ppm(const Decoder& d, const std::string& path, std::string* error) {
  // The product is formed in 64 bits, so large dimensions cannot wrap and slip under the capacity.
  if (!d.image || uint64_t(d.width) * d.height > d.image_capacity) {
    *error = "no image to write";
    return false;
  }
  const size_t pixels = size_t(d.width) * d.height;
  double multiplier[3];
  bool usable = true;
  for (int c = 0; c < 3; ++c) {
    multiplier[c] = d.camera_multipliers[c];
    // One unusable multiplier discards all three, since balancing only some channels would tint
    // the picture.
    if (!std::isfinite(multiplier[c]) || multiplier[c] <= 0) usable = false;
  }
  if (!usable) multiplier[0] = multiplier[1] = multiplier[2] = 1;
  // Relative to the smallest, so that white stays white.
  const double smallest = std::min({multiplier[0], multiplier[1], multiplier[2]});
  // Multipliers 512, 256, 384 become 2, 1, 1.5. None falls below 1, so a sample at the white level
  // reaches 255 in every channel.
  for (double& m : multiplier) m /= smallest;
  double level = d.white_level;
  if (level == 0) {
    for (size_t p = 0; p < pixels; ++p)
      for (int c = 0; c < 3; ++c) level = std::max(level, double(d.image[p][c]));
  }
  // An entirely black image leaves the level at 0, which would divide by zero below.
  if (level == 0) level = 1;

  std::vector<uint8_t> bytes(pixels * 3);
  // With level 16384 and multiplier 2, a sample of 4096 gives 127.5 and rounds to 128, while 12288
  // gives 383 and is cut to 255. The cut comes before the cast, because converting a double too
  // large for uint8_t is undefined.
  for (size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c)
      bytes[p * 3 + c] = uint8_t(std::min(255.0, std::floor(d.image[p][c] * multiplier[c] * 255.0 / level + 0.5)));

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot write " + platform::DisplayText(path);
    return false;
  }
  const bool written = std::fprintf(file, "P6\n%d %d\n255\n", int(d.width), int(d.height)) > 0 &&
                       std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // too, as buffered bytes may only fail to reach the disk at this point.
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + platform::DisplayText(path);
    return false;
  }
  return true;
}

}  // namespace halvex::probe
