/*
 * Holds the strip's list of raw files, with each one's thumbnail, its texture and the selection,
 * shared between threads under m_entriesLock. SetFolder starts the list anew, while Rescan merges
 * a fresh listing into it; both read the disk before taking the lock. Thumbnails are asked for and
 * delivered by name, because indexes shift as files come and go. The near range set by
 * SetNearRange decides which thumbnails and textures may be let go. Textures are not freed here:
 * their ids are returned to the caller.
 */
#include "raw_converter/browse/browse_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/file_names.h"
#include "platform/text.h"
#include "raw_converter/browse/thumbnail_listing.h"

namespace halvex {

BrowseList g_browseList;

namespace {
std::string Narrow(const wxString& text) { return platform::BytesFromWxString(text); }

// The strip's order: exact comparison, upper-case names first.
bool NameOrder(const wxString& a, const wxString& b) { return Narrow(a) < Narrow(b); }

void TraceUnreadable(const wxString& folder, int error) {
  std::fprintf(stderr, "the folder %s cannot be read: %s\n", platform::DisplayText(Narrow(folder)).c_str(),
               std::strerror(error));
}

std::vector<std::string> ListFolder(const wxString& folder, int* error) {
  std::vector<std::string> names = ListRawFiles(Narrow(folder), platform::raw_extensions(), error);
  if (*error != 0) TraceUnreadable(folder, *error);
  return names;
}

// The folder is not at the path: moved or deleted, which its watcher tells.
bool NotThere(int error) { return error == ENOENT || error == ENOTDIR; }

size_t BytesOf(const ThumbnailJpeg& jpeg) { return jpeg ? jpeg->size() : 0; }

ThumbnailEntry NewEntry(const std::string& name) {
  ThumbnailEntry entry;
  entry.name = platform::ToWxString(name);
  return entry;
}
}  // namespace

// An empty path or a file that cannot be examined gives the default stamp. Times are in
// nanoseconds: 5 s and 20 ns make 5000000020. The change time is kept as well because it moves on
// even when a program sets the modification time back.
FileStamp StampOf(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return {};
  return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::vector<uint32_t> BrowseList::SetFolder(const wxString& folder) {
  int error = 0;
  const std::vector<std::string> names = ListFolder(folder, &error);
  std::lock_guard<std::mutex> guard(m_entriesLock);
  m_listingError = error;
  // The ids of the old entries' textures, collected before the entries are cleared, as nothing
  // else would remember them.
  std::vector<uint32_t> textures;
  for (const ThumbnailEntry& entry : m_entries)
    if (entry.texture != 0) textures.push_back(entry.texture);
  m_folder = folder;
  m_entries.clear();
  m_heldBytes = 0;
  for (const std::string& name : names) m_entries.push_back(NewEntry(name));
  m_selected = m_entries.empty() ? -1 : 0;
  m_place.clear();
  return textures;
}

// Only the path changes: entries, thumbnails and selection stay, since the same files are expected
// at the new place.
void BrowseList::MoveFolder(const wxString& folder) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  m_folder = folder;
}

// Brings the list in line with the folder and counts what was added, removed and changed. A folder
// that is not there leaves the list as it was. Names in `unsettled` are files still changing: a
// listed one keeps its entry as it is, and a new one waits for a later call.
FolderChanges BrowseList::Rescan(const std::set<std::string>& unsettled) {
  const wxString listed = folder();
  int error = 0;
  const std::vector<std::string> listing = ListRawFiles(Narrow(listed), platform::raw_extensions(), &error);
  FolderChanges changes;
  if (NotThere(error)) {
    changes.folder_missing = true;
    return changes;
  }
  if (error != 0) TraceUnreadable(listed, error);
  // The files are examined without the lock, which the loader also takes.
  std::vector<FileStamp> stamps;
  // stamps[k] belongs to listing[k]; the merge below relies on it.
  stamps.reserve(listing.size());
  const std::string prefix = Narrow(platform::with_trailing_slash(listed));
  for (const std::string& name : listing) stamps.push_back(StampOf(prefix + name));

  std::lock_guard<std::mutex> guard(m_entriesLock);
  // The listing and stamps would otherwise be merged into the entries of a different folder.
  if (m_folder != listed) return changes;  // another folder meanwhile
  m_listingError = error;
  // Takes the bytes off the count before the jpeg is reset, while its size can still be read.
  auto let_go = [&](ThumbnailEntry& entry) {
    if (entry.texture) changes.textures.push_back(entry.texture);
    m_heldBytes -= BytesOf(entry.jpeg);
    entry.texture = 0;
    entry.jpeg.reset();
  };
  // Kept by name, because the merge moves the entries and shifts their indexes.
  const wxString selected = m_selected >= 0 ? m_entries[m_selected].name : wxString();
  // Both in the strip's order: one pass keeps each entry with its thumbnail.
  std::vector<ThumbnailEntry> merged;
  merged.reserve(listing.size());
  size_t old = 0;
  // With A, B, D listed before and A, C, D now: A is kept, B is let go on reaching C, C is added
  // and D is kept, so one is removed and one added. This holds only while both lists are sorted by
  // the same byte order.
  for (size_t k = 0; k < listing.size(); ++k) {
    const std::string& name = listing[k];
    for (; old < m_entries.size() && Narrow(m_entries[old].name) < name; ++old, ++changes.removed)
      let_go(m_entries[old]);
    const bool settling = unsettled.count(name) != 0;
    if (old < m_entries.size() && Narrow(m_entries[old].name) == name) {
      ThumbnailEntry entry = std::move(m_entries[old++]);
      // A file still changing keeps what it shows until it settles.
      if (entry.made && !settling && entry.stamp != stamps[k]) {
        let_go(entry);
        // Unmade, the entry is offered again by NextWithoutThumbnail, and SetThumbnail will accept
        // its new thumbnail.
        entry.made = false;
        entry.empty = false;
        ++changes.changed;
      }
      merged.push_back(std::move(entry));
    } else if (!settling) {
      merged.push_back(NewEntry(name));
      ++changes.added;
    }
  }
  for (; old < m_entries.size(); ++old, ++changes.removed) let_go(m_entries[old]);
  m_entries = std::move(merged);
  // With nothing selected before, the selection stays at -1 and m_place is kept for Step.
  if (!selected.empty()) {
    m_selected = IndexOf(selected);
    if (m_selected < 0) {
      // The selected file left: the entry now at its place.
      const int place = int(std::find_if(m_entries.begin(), m_entries.end(),
                                         [&](const ThumbnailEntry& e) { return NameOrder(selected, e.name); }) -
                            m_entries.begin());
      // When B of A, B, C leaves, C now stands at 1 and is selected. When C leaves, the place is
      // 2, past the end, and becomes 1. An emptied folder gives -1.
      m_selected = std::min(place, int(m_entries.size()) - 1);
    }
  }
  return changes;
}

// Takes no lock: its callers hold m_entriesLock, which cannot be taken twice by one thread.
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
  m_place.clear();
  return true;
}

// Nothing is selected, but the name is remembered so that Step can go on to the neighbours of
// where it stood.
void BrowseList::ClearSelection(const wxString& place) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  m_selected = -1;
  m_place = place;
}

// Moves the selection by `step` entries; a move past either end returns false and changes nothing.
// With nothing selected, only a step of one either way from the remembered place is possible.
bool BrowseList::Step(int step) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  int next = m_selected + step;
  if (m_selected < 0) {
    if (m_place.empty() || (step != 1 && step != -1)) return false;
    // The entries beside the place: the first after it, the last before it
    // (a file that took its name stands at the place, not beside it).
    const int after = int(std::find_if(m_entries.begin(), m_entries.end(),
                                       [&](const ThumbnailEntry& e) { return NameOrder(m_place, e.name); }) -
                          m_entries.begin());
    // With A and C listed and the place B, after is 1 and before is 0. If a new B is listed too,
    // after is 2 and before would be B itself at 1, so it goes down to 0.
    int before = after - 1;
    if (before >= 0 && m_entries[before].name == m_place) --before;
    next = step > 0 ? after : before;
  }
  if (next < 0 || next >= static_cast<int>(m_entries.size())) return false;
  m_selected = next;
  m_place.clear();
  return true;
}

// Selects the entry that followed the removed one, or the new last one, whatever was selected
// before; Forget keeps the selection instead. A name no longer listed selects the entry after
// where it would stand. Returns the texture for the caller to release, 0 when there was none.
uint32_t BrowseList::Remove(const wxString& name) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  uint32_t texture = 0;
  int place = IndexOf(name);
  if (place >= 0) {
    texture = m_entries[place].texture;
    m_heldBytes -= BytesOf(m_entries[place].jpeg);
    m_entries.erase(m_entries.begin() + place);
  } else {
    place = static_cast<int>(std::find_if(m_entries.begin(), m_entries.end(),
                                          [&](const ThumbnailEntry& e) { return NameOrder(name, e.name); }) -
                             m_entries.begin());
  }
  m_selected = std::min(place, static_cast<int>(m_entries.size()) - 1);
  m_place.clear();
  return texture;
}

// Called with the lock held and a valid index. With entry 3 selected, erasing entry 1 moves the
// selection to 2, the same file. Erasing the selected entry itself selects the one that followed
// it, or the new last one.
uint32_t BrowseList::EraseKeepingSelection(int index) {
  const uint32_t texture = m_entries[index].texture;
  m_heldBytes -= BytesOf(m_entries[index].jpeg);
  m_entries.erase(m_entries.begin() + index);
  if (index < m_selected) --m_selected;
  m_selected = std::min(m_selected, static_cast<int>(m_entries.size()) - 1);
  return texture;
}

uint32_t BrowseList::Forget(const wxString& name) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  return index < 0 ? 0 : EraseKeepingSelection(index);
}

// False means that nothing was stored, and a texture passed in is still the caller's to release.
// That happens when the file has left the list or its entry already has a thumbnail.
bool BrowseList::SetThumbnail(const wxString& name, uint32_t texture, ThumbnailJpeg jpeg, const FileStamp& stamp) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  if (index < 0) return false;
  ThumbnailEntry& entry = m_entries[index];
  // Waiting: never made, or made and let go (its texture went with it).
  const bool waiting = !entry.made || (!entry.empty && !entry.jpeg);
  if (!waiting || entry.texture != 0) return false;
  entry.made = true;
  // No jpeg marks a file without a thumbnail, so that NextWithoutThumbnail does not offer it
  // again.
  entry.empty = !jpeg;
  entry.texture = texture;
  // Rescan compares this with the file's later stamp to see whether the thumbnail is out of date.
  entry.stamp = stamp;
  entry.jpeg = std::move(jpeg);
  m_heldBytes += BytesOf(entry.jpeg);
  LetGoOverBound();
  return true;
}

// Called with the lock held. Entries near the view or with a texture are passed over, so the held
// bytes can stay above the bound when there are too few others.
void BrowseList::LetGoOverBound() {
  if (m_heldBytes <= kHeldThumbnailBytes) return;
  // The farthest from the view first, down to seven eighths of the bound so
  // that the next thumbnails do not each start a search.
  std::vector<std::pair<int, int>> candidates;  // distance, index
  for (int i = 0; i < int(m_entries.size()); ++i) {
    const ThumbnailEntry& e = m_entries[i];
    // With a near range of 10 to 20, its end not included, entry 8 is at distance 2 and entry 20
    // at distance 1.
    if (e.jpeg && e.texture == 0 && !Near(i))
      candidates.push_back({i < m_nearFirst ? m_nearFirst - i : i - m_nearEnd + 1, i});
  }
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  for (const auto& [distance, index] : candidates) {
    if (m_heldBytes <= kHeldThumbnailBytes / 8 * 7) break;
    m_heldBytes -= BytesOf(m_entries[index].jpeg);
    m_entries[index].jpeg.reset();
  }
}

// Names the next file the loader should work on. A negative result means there is none, and *name
// is then left alone.
int BrowseList::NextWithoutThumbnail(uint32_t first_visible, wxString* name) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const size_t n = m_entries.size();
  // Let-go thumbnails are wanted again only near the view.
  std::vector<bool> done(n);
  for (size_t i = 0; i < n; ++i) {
    const ThumbnailEntry& e = m_entries[i];
    // A thumbnail let go far from the view counts as done; otherwise the loader would make again
    // what LetGoOverBound had just dropped. A file never made counts as not done wherever it is.
    done[i] = e.made && (e.empty || e.jpeg || !Near(int(i)));
  }
  int choice = ChooseNextThumbnail(done, first_visible);
  // A choice outside the near range gives way to the first unfinished entry within it.
  if (choice >= 0 && !Near(choice)) {
    for (int i = std::max(m_nearFirst, 0); i < std::min(m_nearEnd, int(n)); ++i)
      if (!done[i]) {
        choice = i;
        break;
      }
  }
  if (choice >= 0) *name = m_entries[choice].name;
  return choice;
}

// The end is not part of the range. Nothing is let go here; the new range takes effect in the
// calls that follow.
void BrowseList::SetNearRange(int first, int end) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  m_nearFirst = first;
  m_nearEnd = end;
}

bool BrowseList::IsNear(const wxString& name) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  return index >= 0 && Near(index);
}

std::vector<uint32_t> BrowseList::TakeFarTextures() {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  std::vector<uint32_t> textures;
  // The id is handed over and the entry's set to 0, so no texture is returned twice. The jpeg
  // stays, from which WantingTextures can offer the entry again.
  for (int i = 0; i < int(m_entries.size()); ++i)
    if (m_entries[i].texture && !Near(i)) textures.push_back(std::exchange(m_entries[i].texture, 0));
  // Entries that just lost their texture have become candidates for letting go.
  LetGoOverBound();
  return textures;
}

// Lists the near entries that have a jpeg but no texture. They are given by name because the list
// may change before the caller comes back with SetTexture.
std::vector<std::pair<wxString, ThumbnailJpeg>> BrowseList::WantingTextures() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  std::vector<std::pair<wxString, ThumbnailJpeg>> wanting;
  for (int i = std::max(m_nearFirst, 0); i < std::min(m_nearEnd, int(m_entries.size())); ++i)
    if (m_entries[i].jpeg && m_entries[i].texture == 0) wanting.push_back({m_entries[i].name, m_entries[i].jpeg});
  return wanting;
}

bool BrowseList::SetTexture(const wxString& name, uint32_t texture) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  // Checked anew, as the entry may have left, moved out of range, lost its jpeg or got a texture
  // since it was listed. On false the texture remains the caller's.
  if (index < 0 || !Near(index) || !m_entries[index].jpeg || m_entries[index].texture != 0) return false;
  m_entries[index].texture = texture;
  return true;
}

// Puts another jpeg in place of a thumbnail already made, leaving its texture and stamp as they
// are. An entry whose jpeg was let go accepts one too, and its bytes count as held again.
bool BrowseList::ReplaceJpeg(const wxString& name, ThumbnailJpeg jpeg) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const int index = IndexOf(name);
  if (index < 0 || !jpeg || !m_entries[index].made || m_entries[index].empty) return false;
  m_heldBytes += BytesOf(jpeg);
  m_heldBytes -= BytesOf(m_entries[index].jpeg);
  m_entries[index].jpeg = std::move(jpeg);
  LetGoOverBound();
  return true;
}

size_t BrowseList::HeldBytes() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_heldBytes;
}

wxString BrowseList::folder() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_folder;
}

int BrowseList::ListingError() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_listingError;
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

// Called with the lock held, so it reads m_folder directly: folder() would take the same lock
// again.
wxString BrowseList::PathOf(int index) const {
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return {};
  return platform::with_trailing_slash(m_folder) + m_entries[index].name;
}

wxString BrowseList::path(int index) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return PathOf(index);
}

// Empty when nothing is selected, as PathOf turns away -1.
wxString BrowseList::SelectedPath() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return PathOf(m_selected);
}

// A copy, so the caller can go through it without the lock while the list changes.
std::vector<ThumbnailEntry> BrowseList::Entries() const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  return m_entries;
}

std::vector<ThumbnailEntry> BrowseList::EntriesIn(int first, int end) const {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  // `first` is settled before it serves as the lower limit for `end`. With 10 entries, -2 to 15
  // becomes 0 to 10, and an end before the first gives an empty result.
  first = std::clamp(first, 0, int(m_entries.size()));
  end = std::clamp(end, first, int(m_entries.size()));
  return std::vector<ThumbnailEntry>(m_entries.begin() + first, m_entries.begin() + end);
}

}  // namespace halvex
