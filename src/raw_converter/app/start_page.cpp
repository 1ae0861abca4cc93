#include "raw_converter/app/start_page.h"

#include <string>

#include "platform/message_box.h"
#include "raw_converter/app/shell_state.h"
#include "raw_converter/app/toolkits_on_x.h"

namespace halvex {

// No scroll bars: the page's logo and line fit any image area but the
// smallest, and there (also while the window manager decorates the window,
// which passes it through a tiny size) the toolkit cannot lay the bars out
// and complains.
StartPage::StartPage(wxWindow* parent)
    : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_NEVER, "htmlWindow") {}

wxString StartPageHtml(const wxString& data_folder) {
  return wxString::Format(
      "<html><body bgcolor=\"#B8CA92\">"
      "<table border=\"0\" width=\"100%%\" cellspacing=\"0\" cellpadding=\"0\">"
      "<tr><td align=\"center\" valign=\"middle\"><img src=\"%s/logo.png\" alt=\"Quillan\"></td></tr>"
      "</table>"
      "<p align=\"center\">Visit <a href=\"http://www.quillan-halvex.example/\">Quillan on the web</a>"
      " for news and help with Halvex.</p>"
      "</body></html>",
      data_folder);
}

void StartPage::LoadContent() { SetPage(StartPageHtml(g_dataFolder)); }

void StartPage::OnLinkClicked(const wxHtmlLinkInfo& link) {
  if (link.GetHref().StartsWith("http://")) {
    const std::string page = link.GetHref().utf8_string();
    StartDesktopProgram({"xdg-open", page}, [page] {
      platform::show_message_box("The page " + page + " could not be opened in the web browser.", kProductName);
    });
    return;
  }
  wxHtmlWindow::OnLinkClicked(link);
}

}  // namespace halvex
