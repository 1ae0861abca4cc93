// The raw files of the browsed folder in name order, with the selected one.
// The thumbnail strip will show these entries; until it exists this list
// serves the keys, the drop and the deletion.
#pragma once

#include <mutex>
#include <vector>

#include <wx/string.h>

namespace halvex {

class BrowseList {
 public:
  // Lists the raw files of the folder, sorted by name; the selection goes to
  // the first entry (or none).
  void SetFolder(const wxString& folder);
  // Selects the entry with that file name; false when it is not listed.
  bool SelectByName(const wxString& name);
  // Re-reads the folder after a file left it and selects the entry that now
  // follows that file's name (or the last entry).
  void RefreshAfterRemoval(const wxString& removed_name);

  wxString folder() const;
  int selected() const;
  int count() const;
  wxString name(int index) const;
  void set_selected(int index);
  // Full path of an entry.
  wxString path(int index) const;

  std::recursive_mutex& entries_lock() { return m_entriesLock; }

 private:
  mutable std::recursive_mutex m_entriesLock;
  wxString m_folder;
  std::vector<wxString> m_entries;
  int m_selected = -1;
};

extern BrowseList g_browseList;

}  // namespace halvex
