#include "raw_converter/browse/browse_list.h"

#include <algorithm>
#include <string>

#include "platform/file_names.h"
#include "platform/text.h"
#include "raw_converter/browse/thumbnail_listing.h"

namespace halvex {

BrowseList g_browseList;

namespace {
std::string Narrow(const wxString& text) { return platform::BytesFromWxString(text); }

// The strip's order: exact comparison, upper-case names first.
bool NameOrder(const wxString& a, const wxString& b) { return Narrow(a) < Narrow(b); }

std::vector<std::string> ListFolder(const wxString& folder) {
  return ListRawFiles(Narrow(folder), platform::raw_extensions());
}
}  // namespace

std::vector<uint32_t> BrowseList::SetFolder(const wxString& folder) {
  const std::vector<std::string> names = ListFolder(folder);
  std::lock_guard<std::mutex> guard(m_entriesLock);
  std::vector<uint32_t> textures;
  for (const ThumbnailEntry& entry : m_entries)
    if (entry.texture != 0) textures.push_back(entry.texture);
  m_folder = folder;
  m_entries.clear();
  for (const std::string& name : names) m_entries.push_back({platform::ToWxString(name), 0, false});
  m_selected = m_entries.empty() ? -1 : 0;
  return textures;
}

int BrowseList::AddNewFiles() {
  const std::vector<std::string> listing = ListFolder(folder());
  std::lock_guard<std::mutex> guard(m_entriesLock);
  std::vector<std::string> names;
  for (const ThumbnailEntry& entry : m_entries) names.push_back(Narrow(entry.name));
  const int added = MergeNewNames(names, listing);
  if (added == 0) return 0;
  // The listed entries keep their order among the new ones: one pass keeps
  // each with its thumbnail.
  const wxString selected = m_selected >= 0 ? m_entries[m_selected].name : wxString();
  std::vector<ThumbnailEntry> merged;
  merged.reserve(names.size());
  size_t old = 0;
  for (const std::string& name : names) {
    if (old < m_entries.size() && Narrow(m_entries[old].name) == name) merged.push_back(std::move(m_entries[old++]));
    else merged.push_back({platform::ToWxString(name), 0, false});
  }
  m_entries = std::move(merged);
  if (!selected.empty()) m_selected = IndexOf(selected);
  return added;
}

int BrowseList::IndexOf(const wxString& name) const {
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].name == name) return static_cast<int>(i);
  return -1;
}

bool BrowseList::SelectByName(const wxString& name) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  if (index < 0) return false;
  m_selected = index;
  return true;
}

bool BrowseList::Step(int step) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int next = m_selected + step;
  if (m_selected < 0 || next < 0 || next >= static_cast<int>(m_entries.size())) return false;
  m_selected = next;
  return true;
}

uint32_t BrowseList::Remove(const wxString& name) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  uint32_t texture = 0;
  int place = IndexOf(name);
  if (place >= 0) {
    texture = m_entries[place].texture;
    m_entries.erase(m_entries.begin() + place);
  } else {
    place = static_cast<int>(std::find_if(m_entries.begin(), m_entries.end(),
                                          [&](const ThumbnailEntry& e) { return NameOrder(name, e.name); }) -
                             m_entries.begin());
  }
  m_selected = std::min(place, static_cast<int>(m_entries.size()) - 1);
  return texture;
}

bool BrowseList::SetThumbnail(const wxString& name, uint32_t texture, bool empty) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  if (index < 0 || m_entries[index].texture != 0) return false;
  m_entries[index].texture = texture;
  m_entries[index].empty = empty;
  return true;
}

int BrowseList::NextWithoutThumbnail(uint32_t first_visible, wxString* name) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  std::vector<bool> done(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) done[i] = m_entries[i].texture != 0;
  const int choice = ChooseNextThumbnail(done, first_visible);
  if (choice >= 0) *name = m_entries[choice].name;
  return choice;
}

wxString BrowseList::folder() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_folder;
}

int BrowseList::selected() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_selected;
}

int BrowseList::count() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return static_cast<int>(m_entries.size());
}

wxString BrowseList::name(int index) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return {};
  return m_entries[index].name;
}

wxString BrowseList::PathOf(int index) const {
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return {};
  return platform::with_trailing_slash(m_folder) + m_entries[index].name;
}

wxString BrowseList::path(int index) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return PathOf(index);
}

wxString BrowseList::SelectedPath() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return PathOf(m_selected);
}

std::vector<ThumbnailEntry> BrowseList::Entries() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_entries;
}

}  // namespace halvex
