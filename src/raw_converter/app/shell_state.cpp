#include "raw_converter/app/shell_state.h"

#include <array>

namespace halvex {

wxWindow* g_pStripPlace = nullptr;
wxWindow* g_pSidePanelPlace = nullptr;
wxWindow* g_pFolderPlace = nullptr;
wxString g_dataFolder;
std::atomic<bool> g_bTerminateRequested{false};

namespace {
constexpr std::array<const char*, 19> kRawExtensions = {
    "dng", "cr2", "crw", "pef", "erf", "raw", "orf", "nef", "mrw", "kdc",
    "dcr", "arw", "srf", "sr2", "rwl", "rw2", "nrw", "raf", "srw"};
}  // namespace

void RawExtensionList() {
  for (const char* extension : kRawExtensions) g_rawExtensions.emplace_back(extension);
}

bool IsRawExtension(const wxString& extension) {
  const wxString lower = extension.Lower();
  for (const wxString& known : g_rawExtensions) {
    if (known == lower) return true;
  }
  return false;
}

}  // namespace halvex
