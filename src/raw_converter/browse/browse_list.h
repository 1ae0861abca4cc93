// The raw files of the browsed folder in name order, with the selected one:
// the one list the thumbnail strip draws and makes thumbnails for, the keys,
// drops and deletion step through and the folder watcher extends. The GUI
// thread changes it; the thumbnail loader thread reads it. Every operation
// takes the list's lock, so each is whole for the other thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <wx/string.h>

namespace halvex {

struct ThumbnailEntry {
  wxString name;  // with extension, without folder
  uint32_t texture = 0;
  // Its file gave no picture: the placeholder stands in for it.
  bool empty = false;
};

class BrowseList {
 public:
  // Lists the raw files of the folder, sorted by name, none with a
  // thumbnail; the selection goes to the first entry (or none). Returns the
  // textures of the entries it replaced, for the strip to delete.
  std::vector<uint32_t> SetFolder(const wxString& folder);
  // The watcher's rescan of the listed folder: adds its raw files that are
  // not listed yet at their places in the order; the selected file stays
  // selected. Nothing is removed. Returns how many were added.
  int AddNewFiles();
  // Selects the entry with that file name; false when it is not listed.
  bool SelectByName(const wxString& name);
  // Selects the entry that many places from the selected one; false, and no
  // change, past either end or with nothing selected.
  bool Step(int step);
  // Drops the entry of a file that left the folder; the entry now at its
  // place, or the new last one, is selected (for a name not listed, the
  // first entry after it in the order). Returns the dropped entry's texture,
  // 0 for none.
  uint32_t Remove(const wxString& name);
  // Gives the named entry the texture of its thumbnail; false when no entry
  // of that name is waiting for one (the caller then deletes the texture).
  bool SetThumbnail(const wxString& name, uint32_t texture, bool empty);
  // The entry the thumbnail loader makes next: the first without a
  // thumbnail among the twenty from the first visible one, else the lowest
  // without one. Its index, or -1 when every entry has one.
  int NextWithoutThumbnail(uint32_t first_visible, wxString* name) const;

  wxString folder() const;
  int selected() const;
  int count() const;
  wxString name(int index) const;
  // Full path of an entry; empty for an index out of the list.
  wxString path(int index) const;
  // Full path of the selected entry; empty when none is selected.
  wxString SelectedPath() const;
  // A copy of the entries, for drawing.
  std::vector<ThumbnailEntry> Entries() const;

 private:
  int IndexOf(const wxString& name) const;
  wxString PathOf(int index) const;

  mutable std::mutex m_entriesLock;
  wxString m_folder;
  std::vector<ThumbnailEntry> m_entries;
  int m_selected = -1;
};

// The browsed folder's list (the strip's entries).
extern BrowseList g_browseList;

}  // namespace halvex
