// The page shown in the image area until the first image opens.
#pragma once

#include <wx/html/htmlwin.h>

namespace halvex {

class StartPage : public wxHtmlWindow {
 public:
  explicit StartPage(wxWindow* parent);
  // Fills the page; its images come from the data folder.
  void LoadContent();

 protected:
  void OnLinkClicked(const wxHtmlLinkInfo& link) override;
};

// The page's HTML, with the logo taken from the given data folder.
wxString StartPageHtml(const wxString& data_folder);

}  // namespace halvex
