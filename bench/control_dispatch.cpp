// Mouse dispatch and layout through a control tree the size of the side
// panel: both walk the properties anew at every event, with no caching.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "controls/gl_buttons.h"
#include "controls/gl_containers.h"
#include "controls/gl_slider.h"

namespace {

using namespace halvex;

// Reports a fixed client area and ignores capture and tool tip requests, so the timings hold the
// work of the control tree and not of a window system.
class NullHost : public GLHostWindow {
 public:
  int ClientWidth() const override { return 269; }
  int ClientHeight() const override { return 900; }
  void CaptureMouse() override {}
  void ReleaseMouse() override {}
  void SetToolTip(const wxString&) override {}
  void UnsetToolTip() override {}
};

// Six sections of slider rows (a hot spot and a slider each) in a scrolling
// list, 72 controls, as the adjustments tab holds them.
struct SidePanelTree {
  SidePanelTree() {
    root.SetWindow(&host);
    root.SetWidth(269);
    root.SetHeight(900);
    list.SetX(0);
    list.SetY(36);
    list.SetWidth(267);
    list.SetHeight(657);
    root.AddChild(&list);
    // The counts add up to 33 rows; two controls a row plus the six sections make the 72 controls.
    const int rows[] = {5, 21, 1, 1, 2, 3};
    for (int count : rows) {
      auto section = std::make_unique<GLExpander>();
      section->SetWidth(266);
      // Five rows give a height of 148, and their last slider ends at 40 + 80 + 10 = 130, inside
      // the section.
      section->SetHeight(48.0f + 20.0f * static_cast<float>(count));
      for (int i = 0; i < count; ++i) {
        auto spot = std::make_unique<GLHotspotButton>();
        spot->SetX(230);
        spot->SetY(39.0f + 20.0f * static_cast<float>(i));
        auto slider = std::make_unique<GLParameterSlider>();
        slider->SetX(98);
        slider->SetY(40.0f + 20.0f * static_cast<float>(i));
        slider->SetWidth(121);
        slider->SetHeight(10);
        // The tree gets plain pointers while the controls vector keeps ownership; moving a
        // unique_ptr leaves the control's address unchanged, so these pointers stay valid.
        section->AddChild(spot.get());
        section->AddChild(slider.get());
        leaves.push_back(slider.get());
        controls.push_back(std::move(spot));
        controls.push_back(std::move(slider));
      }
      list.AddChild(section.get());
      controls.push_back(std::move(section));
    }
    // Called last, when all sections are in the list with their final heights.
    list.UpdateScroll();
  }
  NullHost host;
  GLPanel root;
  GLSideScrollPanel list;
  std::vector<std::unique_ptr<GLControl>> controls;
  std::vector<GLControl*> leaves;
};

void BM_DispatchMotion(benchmark::State& state) {
  SidePanelTree tree;
  GLMouseState motion;
  motion.eventType = kMouseMotion;
  int step = 0;
  for (auto _ : state) {
    // x runs over 100 to 199 and y over 60 to 659, inside the list's rectangle; the path repeats
    // after 600 events.
    motion.x = 100 + (step % 100);
    motion.y = 60 + (step % 600);
    ++step;
    DispatchMouseToRoot(&tree.root, motion);
  }
  state.counters["controls"] = static_cast<double>(tree.controls.size());
}
BENCHMARK(BM_DispatchMotion);

void BM_LayoutEverySlider(benchmark::State& state) {
  SidePanelTree tree;
  for (auto _ : state) {
    float sum = 0;
    // One iteration lays out all 33 sliders, so the reported time is for the whole pass; the sum
    // keeps the results in use.
    for (GLControl* leaf : tree.leaves) sum += leaf->m_parent->GetChildRect(leaf).top;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sliders"] = static_cast<double>(tree.leaves.size());
}
BENCHMARK(BM_LayoutEverySlider);

}  // namespace

BENCHMARK_MAIN();
