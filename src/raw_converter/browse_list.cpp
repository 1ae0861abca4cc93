/*
 * Keeps one folder's file names and the index of the selected one, all guarded by a single mutex.
 * SetFolder and RefreshAfterRemoval replace the names and choose a new index; the other methods
 * look up or move within them. The mutex is recursive, so a thread holding entries_lock() can call
 * these methods and see one consistent list.
 */
#include "raw_converter/browse_list.h"

#include <algorithm>

#include <wx/filename.h>

#include "raw_converter/shell_state.h"
#include "raw_converter/thumbnail_listing.h"

namespace halvex {

BrowseList g_browseList;

namespace {
// The strip's order: exact comparison, upper-case names first.
bool NameOrder(const wxString& a, const wxString& b) { return a.utf8_string() < b.utf8_string(); }

// The qualified call reaches the std::string overload in halvex, not this function; names cross as
// UTF-8 both ways.
std::vector<wxString> ListRawFiles(const wxString& folder) {
  std::vector<wxString> names;
  for (const std::string& name : halvex::ListRawFiles(folder.utf8_string(), RawExtensions()))
    names.push_back(wxString::FromUTF8(name));
  return names;
}
}  // namespace

void BrowseList::SetFolder(const wxString& folder) {
  // Listed before the lock is taken, so readers don't wait on the folder scan.
  std::vector<wxString> names = ListRawFiles(folder);
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  m_folder = folder;
  m_entries = std::move(names);
  m_selected = m_entries.empty() ? -1 : 0;
}

bool BrowseList::SelectByName(const wxString& name) {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i] == name) {
      m_selected = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

void BrowseList::RefreshAfterRemoval(const wxString& removed_name) {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  m_entries = ListRawFiles(m_folder);
  const int n = static_cast<int>(m_entries.size());
  // Stands when no name sorts after the removed one, and gives -1 for an empty list. With a, c, d
  // left, removing b selects 1 (c); removing e keeps 2 (d).
  m_selected = n - 1;
  for (int i = 0; i < n; ++i) {
    if (NameOrder(removed_name, m_entries[i])) {
      m_selected = i;
      break;
    }
  }
}

wxString BrowseList::folder() const {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  return m_folder;
}

int BrowseList::selected() const {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  return m_selected;
}

int BrowseList::count() const {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  return static_cast<int>(m_entries.size());
}

wxString BrowseList::name(int index) const {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return {};
  return m_entries[index];
}

void BrowseList::set_selected(int index) {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  // An index out of range, -1 included, leaves the selection as it was.
  if (index >= 0 && index < static_cast<int>(m_entries.size())) m_selected = index;
}

wxString BrowseList::path(int index) const {
  std::lock_guard<std::recursive_mutex> guard(m_entriesLock);
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return {};
  return m_folder + "/" + m_entries[index];
}

}  // namespace halvex
