#include "raw_converter/app/message_boxes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "platform/file_names.h"
#include "platform/text.h"
#include "raw_converter/app/converter_app.h"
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

// The boxes kept while a button is held, in the order they came.
class KeptBoxes : public wxTimer {
 public:
  void Keep(std::string text, std::string caption) {
    m_boxes.emplace_back(std::move(text), std::move(caption));
    if (!IsRunning()) Start(50);
  }
  bool Empty() const { return m_boxes.empty(); }

 private:
  void Notify() override {
    if (wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY)) return;
    Stop();
    // A box shown here may find a button held again, and keeps the rest.
    std::vector<std::pair<std::string, std::string>> boxes = std::move(m_boxes);
    m_boxes.clear();
    for (const auto& [text, caption] : boxes) ShowMessageBox(text, caption);
  }
  std::vector<std::pair<std::string, std::string>> m_boxes;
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

bool KeptUntilTheButtonsAreUp(const std::string& text, const std::string& caption) {
  if (Kept().Empty() && !wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY)) return false;
  Kept().Keep(text, caption);
  return true;
}

}  // namespace halvex
