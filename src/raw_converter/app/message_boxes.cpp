#include "raw_converter/app/message_boxes.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

#include <wx/gdicmn.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "platform/file_names.h"
#include "platform/text.h"
#include "raw_converter/app/converter_app.h"
#include "raw_converter/app/held_window_input.h"
#include "raw_converter/app/shell_state.h"

namespace halvex {

namespace {

// The box's frame, icon, margins and button, beside its text.
constexpr int kBoxFramePixels = 200;
// The characters a line of a box's text holds at the least: the toolkit
// wraps its lines at blanks, narrower than the longest run allowed.
constexpr size_t kBoxLineCharacters = 40;

// The lines of text a box may have on this screen.
size_t LinesThatFit() {
  const int screen = wxGetClientDisplayRect().GetHeight();
  const int line = std::max(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPixelSize().GetHeight(), 10);
  // A line is drawn taller than its font, and a box's first line may be bold and larger.
  return size_t(std::max((screen - kBoxFramePixels) / (line * 2), 4));
}

bool ABoxMustWait() { return wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY) || ABoxAsks(); }

// The boxes kept while a button is held or another box asks, in the order
// they came.
class KeptBoxes : public wxTimer {
 public:
  void Keep(std::function<void()> show) {
    m_boxes.push_back(std::move(show));
    if (!IsRunning()) Start(50);
  }
  bool Empty() const { return m_boxes.empty(); }

 private:
  void Notify() override {
    // One at a time: while one is up, the rest wait behind it with those
    // that come meanwhile, and a button held again keeps them all.
    while (!m_boxes.empty() && !ABoxMustWait()) {
      const std::function<void()> show = std::move(m_boxes.front());
      m_boxes.pop_front();
      show();
    }
    if (m_boxes.empty()) Stop();
  }
  std::deque<std::function<void()>> m_boxes;
};

KeptBoxes& Kept() {
  static KeptBoxes* boxes = new KeptBoxes;  // never destroyed: a timer outlives no toolkit
  return *boxes;
}

}  // namespace

std::string MessageBoxText(const std::string& text) {
  const std::string shown = platform::DisplayText(text);
  return platform::WrapLongWords(platform::FirstLines(shown, LinesThatFit(), kBoxLineCharacters),
                                 kMessageLineCharacters);
}

void ShowWhenFree(std::function<void()> show) {
  if (Kept().Empty() && !ABoxMustWait()) return show();
  Kept().Keep(std::move(show));
}

}  // namespace halvex
