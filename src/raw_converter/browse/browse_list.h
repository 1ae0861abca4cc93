// The raw files of the browsed folder in name order, with the selected one:
// the one list the thumbnail strip draws and makes thumbnails for, the keys,
// drops and deletion step through and the folder watcher keeps in step with
// the folder. The GUI thread changes it; the thumbnail loader thread reads it.
// Every operation takes the list's lock, so each is whole for the other thread.
//
// A folder of thousands of pictures fits in bounded memory: an entry keeps a
// texture only while it is near the strip's view, and its thumbnail as a
// small JPEG while those of all entries stay within kHeldThumbnailBytes; past
// that, the thumbnails farthest from the view are let go and made again (from
// the cache, mostly) when the view comes back to them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

namespace halvex {

// A file as it was when its thumbnail was made: a file whose stamp changes
// (rewritten, still being copied in, made readable) gets a new thumbnail.
struct FileStamp {
  int64_t size = -1;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file; nothing (size -1) when it cannot be examined.
FileStamp StampOf(const std::string& path);

using ThumbnailJpeg = std::shared_ptr<const std::vector<uint8_t>>;

struct ThumbnailEntry {
  wxString name;  // with extension, without folder
  // GL texture of its thumbnail while the entry is near the view; else 0.
  uint32_t texture = 0;
  // A thumbnail was made for it, or tried.
  bool made = false;
  // Its file gave no picture: the placeholder stands in for it.
  bool empty = false;
  // The thumbnail as a JPEG, while held; null when let go (or none made).
  ThumbnailJpeg jpeg;
  FileStamp stamp;
};

inline constexpr size_t kHeldThumbnailBytes = size_t(8) << 20;

// What a rescan of the folder changed.
struct FolderChanges {
  int added = 0;
  int removed = 0;
  // Listed files whose thumbnail is to be made again.
  int changed = 0;
  // Textures of the entries dropped or changed, for the strip to delete.
  std::vector<uint32_t> textures;
  // The folder was not at its path (moving on, or gone): nothing changed.
  bool folder_missing = false;
  bool any() const { return added || removed || changed; }
};

class BrowseList {
 public:
  // Lists the raw files of the folder, sorted by name, none with a
  // thumbnail; the selection goes to the first entry (or none). Returns the
  // textures of the entries it replaced, for the strip to delete.
  std::vector<uint32_t> SetFolder(const wxString& folder);
  // The watcher's rescan of the listed folder: adds its raw files that are
  // not listed yet at their places in the order, drops the entries of files
  // that left it, and makes the thumbnails of files whose stamp changed
  // again. The selected file stays selected; when it left, the entry now at
  // its place is. Files still changing (unsettled: names) are neither added
  // nor made again until they settle. A folder no longer at its path (moved
  // on again, or gone) changes nothing: its watcher says where it went.
  FolderChanges Rescan(const std::set<std::string>& unsettled = {});
  // The folder listed is at this path now (another program moved it, or it
  // was renamed in the tree): its entries, thumbnails and selection stay.
  void MoveFolder(const wxString& folder);
  // Selects the entry with that file name; false when it is not listed.
  bool SelectByName(const wxString& name);
  // Selects no entry: the picture shown is none of them. `place`: the name
  // of the file it was at in this folder, from which the keys step on.
  void ClearSelection(const wxString& place = wxString());
  // Selects the entry that many places from the selected one; false, and no
  // change, past either end or with nothing selected. With no selection but
  // a place left (the picture shown gone from there), a step of one selects
  // the entry beside that place.
  bool Step(int step);
  // Drops the entry of a file that left the folder; the entry now at its
  // place, or the new last one, is selected (for a name not listed, the
  // first entry after it in the order). Returns the dropped entry's texture,
  // 0 for none.
  uint32_t Remove(const wxString& name);
  // Drops the entry of a file the loader found gone, keeping the selection
  // on the file it is on (the entry at its place when it was this one).
  // Returns the dropped entry's texture, 0 for none.
  uint32_t Forget(const wxString& name);
  // Gives the named entry its thumbnail (null jpeg: its file gave none) and
  // the texture made of it (0 for none); false when no entry of that name is
  // waiting for one (the caller then deletes the texture).
  bool SetThumbnail(const wxString& name, uint32_t texture, ThumbnailJpeg jpeg, const FileStamp& stamp);
  // The entry the thumbnail loader makes next: the first waiting among the
  // twenty from the first visible one, then the first waiting near the view,
  // else the lowest never made. Waiting: never made, or made and let go.
  // Its index, or -1 when none waits.
  int NextWithoutThumbnail(uint32_t first_visible, wxString* name) const;

  // The entries [first, end) near the strip's view, whose textures are kept
  // and whose thumbnails let go are made again.
  void SetNearRange(int first, int end);
  // Whether the named entry is near the view (so worth a texture now).
  bool IsNear(const wxString& name) const;
  // Takes the textures of the entries outside the near range, for deletion.
  std::vector<uint32_t> TakeFarTextures();
  // Entries near the view with a thumbnail held but no texture yet.
  std::vector<std::pair<wxString, ThumbnailJpeg>> WantingTextures() const;
  // Gives the named entry a texture of its held thumbnail; false when it no
  // longer wants one (the caller then deletes the texture).
  bool SetTexture(const wxString& name, uint32_t texture);
  // Replaces the held thumbnail of the named entry (the open picture as
  // processed); false when it is not listed with a thumbnail.
  bool ReplaceJpeg(const wxString& name, ThumbnailJpeg jpeg);
  // Bytes of the thumbnails held.
  size_t HeldBytes() const;

  wxString folder() const;
  // Why the listed folder could not be read (errno of its last listing); 0
  // when it was read.
  int ListingError() const;
  int selected() const;
  int count() const;
  wxString name(int index) const;
  // Full path of an entry; empty for an index out of the list.
  wxString path(int index) const;
  // Full path of the selected entry; empty when none is selected.
  wxString SelectedPath() const;
  // A copy of the entries, for drawing; EntriesIn copies [first, end) only.
  std::vector<ThumbnailEntry> Entries() const;
  std::vector<ThumbnailEntry> EntriesIn(int first, int end) const;

 private:
  int IndexOf(const wxString& name) const;
  wxString PathOf(int index) const;
  // Erases an entry; the selection stays on its file, or goes to the entry
  // at the erased one's place.
  uint32_t EraseKeepingSelection(int index);
  // Lets go of held thumbnails farthest from the near range until the held
  // bytes are within the bound.
  void LetGoOverBound();
  bool Near(int index) const { return index >= m_nearFirst && index < m_nearEnd; }

  mutable std::mutex m_entriesLock;
  wxString m_folder;
  int m_listingError = 0;
  std::vector<ThumbnailEntry> m_entries;
  int m_selected = -1;
  // Where the picture shown was, while no entry is selected.
  wxString m_place;
  int m_nearFirst = 0;
  int m_nearEnd = 0;
  size_t m_heldBytes = 0;
};

// The browsed folder's list (the strip's entries).
extern BrowseList g_browseList;

}  // namespace halvex
