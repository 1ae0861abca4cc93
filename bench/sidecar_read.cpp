// The read of a sidecar at each of the limits the program reads sidecars
// within (kMaxSidecarMarkup elements and attributes, all as attributes of one
// element or as elements; kMaxSidecarBytes of text), of the program's own
// sidecar, and of sidecars past the markup limit, which are refused before
// the XMP toolkit sees them. The figure is the time of one read; "markup" the
// sidecar's elements and attributes, "bytes" its size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "rawconverterlib/colour/colorprocessor.h"
#include "rawconverterlib/settings/xmp_sidecar.h"

namespace {

namespace fs = std::filesystem;

const std::string kHead =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:qvx='http://ns.quillan.net/halvex/1.0/'";

std::string Attributes(int64_t n) {
  std::string text = kHead;
  for (int64_t i = 0; i < n; ++i) text += " qvx:A" + std::to_string(i) + "='1'";
  return text + "/></rdf:RDF></x:xmpmeta>";
}

std::string Elements(int64_t n) {
  std::string text = kHead + ">";
  for (int64_t i = 0; i < n; ++i) text += "<qvx:E" + std::to_string(i) + ">1</qvx:E" + std::to_string(i) + ">";
  return text + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string Text(size_t bytes) {
  std::string text = kHead + "><qvx:Note>";
  const std::string tail = "</qvx:Note></rdf:Description></rdf:RDF></x:xmpmeta>";
  text += std::string(bytes - text.size() - tail.size(), 'n');
  return text + tail;
}

// The program's own sidecar, every value written.
std::string Own(const fs::path& image) {
  halvex::ColorProcessor processor;
  halvex::SidecarFields fields;
  halvex::SidecarDocument document(image);
  halvex::WriteSidecarFile(document, processor, fields, nullptr);
  std::ifstream in(halvex::SidecarPathFor(image), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Kind { attributes, elements, text, own, pastAttributes, pastElements };

void BM_SidecarRead(benchmark::State& state, Kind kind) {
  const fs::path folder = fs::temp_directory_path() / ("halvex-bench-sidecar-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path image = folder / "photo.dng";
  const int64_t limit = halvex::kMaxSidecarMarkup;
  // The packet's own frame: 3 elements, 4 attributes (and 1 element for
  // the elements' parent text).
  std::string text;
  switch (kind) {
    case Kind::attributes:
      text = Attributes(limit - 7);
      break;
    case Kind::elements:
      text = Elements(limit - 7);
      break;
    case Kind::text:
      text = Text(size_t(halvex::kMaxSidecarBytes));
      break;
    case Kind::own:
      text = Own(image);
      break;
    case Kind::pastAttributes:
      text = Attributes(100000);
      break;
    case Kind::pastElements:
      text = Elements(100000);
      break;
  }
  std::ofstream(halvex::SidecarPathFor(image), std::ios::binary) << text;
  const halvex::SidecarMarkup markup = halvex::MeasureMarkup(text);
  bool refused = false;
  for (auto _ : state) {
    halvex::ColorProcessor processor;
    halvex::SidecarFields fields;
    halvex::SidecarFound found;
    std::shared_ptr<halvex::SidecarDocument> held;
    halvex::ReadSidecarFile(image, processor, fields, found, held, &refused);
    benchmark::DoNotOptimize(processor.m_contrast);
  }
  state.counters["markup"] = double(markup.elements + markup.attributes);
  state.counters["bytes"] = double(text.size());
  state.SetLabel(refused ? "refused unparsed" : "read");
  fs::remove_all(folder);
}

BENCHMARK_CAPTURE(BM_SidecarRead, own, Kind::own)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SidecarRead, attributes_at_limit, Kind::attributes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SidecarRead, elements_at_limit, Kind::elements)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SidecarRead, text_at_limit, Kind::text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SidecarRead, attributes_100000, Kind::pastAttributes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SidecarRead, elements_100000, Kind::pastElements)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
