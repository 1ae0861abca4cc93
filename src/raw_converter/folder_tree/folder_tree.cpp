/*
 * Presents the disk's folders as a tree that reads a folder's children when it is expanded and
 * deletes them when it is collapsed. Each item's data holds the real path, while the item's text
 * is only a displayable form of it. ExpandDir, CollapseDir and FindChild are the building blocks:
 * selecting a path, F5, renaming and the refresh after a move all combine them. Mounted drives
 * hang under the computer item, and their volume labels arrive later from a worker thread through
 * an event handled on the GUI thread. A rename changes the disk first, together with the strip's
 * globals under their lock, and the tree only afterwards.
 */
#include "raw_converter/folder_tree/folder_tree.h"

#include <unistd.h>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "platform/drives.h"
#include "platform/file_names.h"
#include "platform/folder_rename.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "raw_converter/browse/strip_state.h"
#include "raw_converter/state/app_state.h"

namespace halvex {

wxDEFINE_EVENT(g_drivesReadyEventType, wxThreadEvent);

namespace {

// Indexes into the tree's image list.
enum Icon {
  kFolder,
  kFolderOpen,
  kDesktop,
  kDocuments,
  kPictures,
  kComputer,
  kDrive,
  kRemovable,
  kNetwork,
  kIconCount
};

void ShowToolkitMessage(const wxString& message, const wxString& caption) {
  // Also on the error stream: a box closed unread leaves a trace.
  std::fprintf(stderr, "%s: %s\n", caption.utf8_str().data(), message.utf8_str().data());
  wxMessageDialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, message, caption, wxOK | wxICON_ERROR).ShowModal();
}

TreeMessageHandler g_treeMessageHandler = ShowToolkitMessage;

wxString LastComponent(const wxString& path) { return platform::without_trailing_slash(path).AfterLast('/'); }

// stat follows symbolic links, so a link to a folder counts as a folder; an empty path or a failed
// stat does not.
bool IsFolder(const wxString& path) {
  struct stat st;
  return !path.empty() && stat(platform::BytesFromWxString(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Theme icons through the toolkit's art provider, with the generic folder as
// the stand-in and a plain square when the theme has neither.
wxBitmap IconBitmap(const char* theme_name, const wxArtID& fallback) {
  const wxSize size(16, 16);
  wxBitmap bitmap = wxArtProvider::GetBitmap(theme_name, wxART_OTHER, size);
  if (!bitmap.IsOk()) bitmap = wxArtProvider::GetBitmap(fallback, wxART_OTHER, size);
  // The image list is made for 16 by 16 pixels, and a theme may answer with another size, so such
  // a bitmap is rescaled below.
  if (bitmap.IsOk() && bitmap.GetSize() == size) return bitmap;
  if (bitmap.IsOk()) return wxBitmap(bitmap.ConvertToImage().Rescale(16, 16));
  wxBitmap square(16, 16);
  wxMemoryDC dc(square);
  dc.SetBackground(*wxBLACK_BRUSH);
  dc.Clear();
  dc.SetBrush(wxBrush(wxColour(200, 170, 90)));
  dc.DrawRectangle(1, 3, 14, 11);
  // The bitmap must be released from the drawing context before it is handed out.
  dc.SelectObject(wxNullBitmap);
  return square;
}

Icon DriveIcon(const platform::MountedDrive& drive) {
  // Network comes first, so a share mounted below /media still gets the network icon. The rfind
  // calls with position 0 are prefix tests: /media/CARD is removable, /data/media/x is not.
  if (drive.network) return kNetwork;
  if (drive.path.rfind("/media/", 0) == 0 || drive.path.rfind("/run/media/", 0) == 0) return kRemovable;
  return kDrive;
}

}  // namespace

TreeMessageHandler SetTreeMessageHandler(TreeMessageHandler handler) {
  TreeMessageHandler previous = g_treeMessageHandler;
  g_treeMessageHandler = handler ? handler : ShowToolkitMessage;
  return previous;
}

bool DriveIsAvailable(const wxString& path) {
  if (path.empty()) return true;
  // The check runs on its own thread; when it does not answer within two
  // seconds the thread is left to finish by itself and the drive counts as
  // unavailable for now.
  auto promise = std::make_shared<std::promise<bool>>();
  // The thread holds its own share of the promise and its own copy of the path, so a late answer
  // still has a place to go after this function has returned. A future taken from a promise does
  // not block when it is destroyed, so giving up really takes two seconds at most.
  std::future<bool> answer = promise->get_future();
  const std::string narrow = platform::BytesFromWxString(path);
  // Listing a folder needs read permission, and reaching what is inside needs execute permission.
  std::thread([promise, narrow] { promise->set_value(access(narrow.c_str(), R_OK | X_OK) == 0); }).detach();
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return answer.get();
}

// ---- drive labels ----

DriveListThread::DriveListThread(CustomDirControl* owner) : wxThreadEx(wxTHREAD_JOINABLE), m_owner(owner) {
  if (Create() != wxTHREAD_NO_ERROR) {
    // Without a thread, Entry never runs to clear this flag, so it is cleared here.
    m_busy = false;
    m_failed = true;
    return;
  }
  Run();
}

DriveListThread::~DriveListThread() {
  // The request is looked at only between two drives, so Wait lasts until the label lookup in
  // progress is done. After it, the thread can no longer post to m_owner, which must therefore
  // outlive this object.
  m_stopRequested = true;
  Wait();
}

std::vector<DriveInfo> DriveListThread::TakeDrives() {
  // The acquire pairs with the release in Entry: once m_busy reads false, every entry the thread
  // added to m_drives is visible here. While the thread works the result is empty and m_drives is
  // left alone. The list is moved out, so it can be taken once.
  if (m_busy.load(std::memory_order_acquire)) return {};
  return std::move(m_drives);
}

wxThread::ExitCode DriveListThread::Entry() {
  if (!Enumerate()) m_failed = true;
  // Must come before the event is queued. Otherwise the GUI thread could handle the event while
  // m_busy is still set, take an empty list and delete the thread with its labels unused.
  m_busy.store(false, std::memory_order_release);
  wxQueueEvent(m_owner, new wxThreadEvent(g_drivesReadyEventType));
  return nullptr;
}

bool DriveListThread::Enumerate() {
  for (const platform::MountedDrive& drive : platform::ListUserVisibleMounts()) {
    if (m_stopRequested.load(std::memory_order_acquire)) return false;
    const std::string label = platform::VolumeLabelOfDevice(drive.device);
    // A drive without a label gets no entry, and its item keeps showing the path.
    if (!label.empty())
      m_drives.push_back({platform::DisplayWxString(drive.path), wxString::FromUTF8(platform::DisplayText(label))});
  }
  return true;
}

// ---- the tree ----

wxBEGIN_EVENT_TABLE(CustomDirControl, wxTreeCtrl) EVT_TREE_ITEM_EXPANDING(wxID_ANY, CustomDirControl::OnExpandItem)
    EVT_TREE_ITEM_COLLAPSED(wxID_ANY, CustomDirControl::OnCollapseItem)
        EVT_TREE_BEGIN_LABEL_EDIT(wxID_ANY, CustomDirControl::OnBeginEditItem)
            EVT_TREE_END_LABEL_EDIT(wxID_ANY, CustomDirControl::OnEndEditItem) EVT_KEY_DOWN(CustomDirControl::OnKeyDown)
                EVT_LEFT_DOWN(CustomDirControl::OnLeftDown) EVT_SIZE(CustomDirControl::OnSize) wxEND_EVENT_TABLE()

                    CustomDirControl::CustomDirControl(wxWindow* parent, const wxString& folder, const wxSize& size,
                                                       const wxString& filter)
    : wxTreeCtrl(parent, 7000, wxPoint(0, 0), wxSize(267, 700), wxTR_HAS_BUTTONS | wxTR_EDIT_LABELS | wxBORDER_NONE,
                 wxDefaultValidator, "treeCtrl"),
      m_images(16, 16, true, kIconCount) {
  Bind(g_drivesReadyEventType, &CustomDirControl::OnDrivesReady, this);
  // The order must match the Icon enum, because items refer to a bitmap by its position in
  // m_images. A new icon needs an entry at the same place in both.
  const struct {
    const char* theme;
    wxArtID fallback;
  } icons[kIconCount] = {
      {"folder", wxART_FOLDER},           {"folder-open", wxART_FOLDER_OPEN},         {"user-desktop", wxART_FOLDER},
      {"folder-documents", wxART_FOLDER}, {"folder-pictures", wxART_FOLDER},          {"computer", wxART_HARDDISK},
      {"drive-harddisk", wxART_HARDDISK}, {"drive-removable-media", wxART_REMOVABLE}, {"folder-remote", wxART_FOLDER}};
  for (const auto& icon : icons) m_images.Add(IconBitmap(icon.theme, icon.fallback));
  Init();
  Create(folder, size, filter);
}

CustomDirControl::~CustomDirControl() {
  // Label lookups read only the labels folder, so waiting here is short.
  delete m_driveThread;
  m_driveThread = nullptr;
}

void CustomDirControl::Init() {
  m_showHidden = false;
  m_currentFilter = 0;
  m_currentFilterStr.clear();
}

bool CustomDirControl::Create(const wxString& folder, const wxSize& size, const wxString& filter) {
  SetBackgroundColour(*wxBLACK);
  SetForegroundColour(*wxWHITE);
  Init();
  m_defaultPath = folder;
  m_filter = filter.empty() ? wxString("*.*") : filter;
  SetFilterIndex(0);
  SetImageList(&m_images);
  m_showHidden = false;

  int icon = -1, open_icon = -1;
  wxString label = GetSpecialFolder(0, &icon, &open_icon);
  if (label.empty()) label = _("Desktop");
  wxString root_path = platform::ToWxString(platform::GetUserFolder(platform::UserFolder::desktop));
  // The root falls back from the desktop folder to the home folder; if neither exists, a message
  // is shown and the tree still gets a root, only without a folder of its own.
  if (!IsFolder(root_path)) root_path = platform::ToWxString(platform::GetUserFolder(platform::UserFolder::home));
  if (!IsFolder(root_path)) {
    g_treeMessageHandler(_("Failed to get desktop path!"), _("Message"));
    root_path.clear();
  }
  root_path = platform::with_trailing_slash(root_path);
  // m_rootId has to be set before ExpandDir, which appends the special folders to it and creates
  // m_computerItem.
  m_rootId = AddRoot(label, icon, open_icon, new wxDirItemData(root_path, label, true));
  SetItemHasChildren(m_rootId);
  ExpandDir(m_rootId);
  SetInitialSize(size);
  ResizeToClient();
  return true;
}

// Gives the display name for 0 (desktop), 1 (documents) and 2 (pictures), and the computer's for
// other numbers. The name is the folder's real last component: a documents folder at /data/Papers
// is shown as "Papers". If the folder does not exist, the name is empty and both icons stay -1.
wxString CustomDirControl::GetSpecialFolder(int which, int* icon, int* open_icon) {
  *icon = *open_icon = -1;
  platform::UserFolder folder = platform::UserFolder::desktop;
  Icon kind = kDesktop;
  switch (which) {
    case 0:
      break;
    case 1:
      folder = platform::UserFolder::documents, kind = kDocuments;
      break;
    case 2:
      folder = platform::UserFolder::pictures, kind = kPictures;
      break;
    default:
      *icon = *open_icon = kComputer;
      return _("Computer");
  }
  const wxString path = platform::ToWxString(platform::GetUserFolder(folder));
  if (!IsFolder(path)) return wxString();
  *icon = *open_icon = kind;
  return platform::DisplayWxString(LastComponent(path));
}

void CustomDirControl::AddSpecialFolders() {
  const struct {
    int which;
    platform::UserFolder folder;
    const char* fallback;
  } specials[] = {{1, platform::UserFolder::documents, "My Documents"},
                  {2, platform::UserFolder::pictures, "My Pictures"}};
  for (const auto& special : specials) {
    const wxString path = platform::ToWxString(platform::GetUserFolder(special.folder));
    if (!IsFolder(path)) continue;  // no such folder: no item
    int icon = -1, open_icon = -1;
    wxString name = GetSpecialFolder(special.which, &icon, &open_icon);
    if (name.empty()) name = wxGetTranslation(special.fallback), icon = -1;
    AddRootChild(platform::with_trailing_slash(path), name, icon);
  }
  int icon = -1, open_icon = -1;
  wxString name = GetSpecialFolder(3, &icon, &open_icon);
  if (name.empty()) name = _("My Computer"), icon = -1;
  // The empty path marks an item that is no folder: FindChild passes over it, so searches among
  // the drives must start at m_computerItem itself.
  m_computerItem = AppendItem(m_rootId, name, icon, -1, new wxDirItemData(wxString(), name, true));
}

wxTreeItemId CustomDirControl::AddRootChild(const wxString& path, const wxString& name, int icon) {
  auto* data = new wxDirItemData(path, name, true);
  const wxTreeItemId id = AppendItem(m_rootId, name, icon, -1, data);
  // Only a folder with subfolders gets an expand button.
  if (data->HasSubDirs()) SetItemHasChildren(id);
  return id;
}

void CustomDirControl::AddDrives() {
  std::vector<wxString> paths, names;
  std::vector<int> icons;
  const size_t count = GetAvailableDrives(paths, names, icons);
  for (size_t i = 0; i < count; ++i) {
    const wxTreeItemId id =
        AppendItem(m_computerItem, names[i], icons[i], -1, new wxDirItemData(paths[i], names[i], true));
    // Set without looking into the drive, so one that does not answer cannot hold up the list
    // here; ExpandDir does the timed check when it is opened.
    SetItemHasChildren(id);
  }
}

// Fills three parallel vectors in which index i is the same drive. They are appended to and the
// count is taken from paths, so pass them in empty.
size_t CustomDirControl::GetAvailableDrives(std::vector<wxString>& paths, std::vector<wxString>& names,
                                            std::vector<int>& icons) {
  for (const platform::MountedDrive& drive : platform::ListUserVisibleMounts()) {
    const wxString path = platform::ToWxString(drive.path);
    paths.push_back(platform::with_trailing_slash(path));
    names.push_back(platform::DisplayWxString(path));
    icons.push_back(DriveIcon(drive));
  }
  // One enumeration at a time: a new listing of the drives replaces the
  // pending one, whose result would no longer fit the items.
  delete m_driveThread;
  // The thread may finish before the caller has added the drive items. That does no harm, since
  // its event is handled only after the GUI thread is back in its event loop.
  m_driveThread = new DriveListThread(this);
  if (m_driveThread->HasFailed()) {
    delete m_driveThread;
    m_driveThread = nullptr;
  }
  return paths.size();
}

void CustomDirControl::OnDrivesReady(wxThreadEvent&) {
  // An event from a thread deleted in the meantime can still be waiting in the queue.
  if (!m_driveThread) return;
  const std::vector<DriveInfo> drives = m_driveThread->TakeDrives();
  delete m_driveThread;
  m_driveThread = nullptr;
  for (const DriveInfo& info : drives) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(m_computerItem, cookie); child.IsOk();
         child = GetNextChild(m_computerItem, cookie)) {
      const wxString text = GetItemText(child);
      if (text == info.drive || text.StartsWith(info.drive + " ")) {
        // A drive /media/CARD labelled TRIP becomes "TRIP (/media/CARD)". Only the text changes;
        // the path in the item's data stays, so lookups by path still work.
        SetItemText(child, info.label + " (" + info.drive + ")");
        break;
      }
    }
  }
}

void CustomDirControl::ExpandDir(wxTreeItemId item) {
  auto* data = static_cast<wxDirItemData*>(GetItemData(item));
  // An item already listed is left alone, which prevents duplicate children. To read a folder
  // again, call CollapseDir first.
  if (!data || data->m_isExpanded) return;
  data->m_isExpanded = true;
  if (item == GetRootItem()) {
    AddSpecialFolders();
  } else if (item == m_computerItem) {
    AddDrives();
    // Keeps the expand button even when no drive was found.
    SetItemHasChildren(m_computerItem);
    return;
  }
  const wxString dir = data->m_path;
  if (!DriveIsAvailable(dir)) {
    // Cleared again so that the next attempt to expand asks the drive anew.
    data->m_isExpanded = false;
    return;
  }
  wxBusyCursor busy;
  // Silences the toolkit's own log messages, so a folder that cannot be opened simply shows no
  // children.
  wxLogNull quiet;
  std::vector<wxString> names;
  wxDir listing(dir);
  if (listing.IsOpened()) {
    const int flags = wxDIR_DIRS | (m_showHidden ? wxDIR_HIDDEN : 0);
    wxString name;
    for (bool more = listing.GetFirst(&name, wxEmptyString, flags); more; more = listing.GetNext(&name))
      if (name != "." && name != "..") names.push_back(name);
  }
  // Directory entries come in no useful order; they are sorted without regard to case, so "Alps"
  // stands before "beach".
  std::sort(names.begin(), names.end(), [](const wxString& a, const wxString& b) { return a.CmpNoCase(b) < 0; });
  for (const wxString& name : names) {
    // The raw name goes into the path and the displayable one into the text, so later disk access
    // does not depend on how the name could be shown.
    auto* child_data = new wxDirItemData(platform::with_trailing_slash(dir) + name, name, true);
    const wxTreeItemId id = AppendItem(item, platform::DisplayWxString(name), kFolder, -1, child_data);
    SetItemImage(id, kFolderOpen, wxTreeItemIcon_Expanded);
    if (child_data->HasSubDirs()) SetItemHasChildren(id);
  }
}

void CustomDirControl::CollapseDir(wxTreeItemId item) {
  auto* data = static_cast<wxDirItemData*>(GetItemData(item));
  if (!data || !data->m_isExpanded) return;
  // Cleared before anything is removed: Collapse below can raise the collapsed event, which leads
  // back here and must then find nothing to do.
  data->m_isExpanded = false;
  wxTreeItemIdValue cookie;
  // Asks for the first child each time, because deleting an item makes the cookie of a running
  // enumeration unusable.
  for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk(); child = GetFirstChild(item, cookie))
    Delete(child);
  if (item == m_computerItem) {
    // The drive thread's result belongs to the items just deleted.
    delete m_driveThread;
    m_driveThread = nullptr;
  }
  if (item != GetRootItem()) Collapse(item);
}

// Finds the child that is the wanted folder or lies on the way to it. Looking for /media/CARD/a,
// the item /media/CARD is returned with done false, and its child /media/CARD/a with done true.
// done is written only on a match, so callers must start it at false; an invalid item means the
// way ends here.
wxTreeItemId CustomDirControl::FindChild(wxTreeItemId parent, const wxString& path, bool& done) {
  // The appended separator keeps /photos from matching /photos-old. Paths
  // here are case-sensitive, as the file system is.
  const wxString p = platform::with_trailing_slash(path);
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie)) {
    auto* data = static_cast<wxDirItemData*>(GetItemData(child));
    if (!data || data->m_path.empty()) continue;
    const wxString c = platform::with_trailing_slash(data->m_path);
    if (c.length() <= p.length() && p.compare(0, c.length(), c) == 0) {
      done = c.length() == p.length();
      return child;
    }
  }
  return wxTreeItemId();
}

// Walks from the drives down, listing each folder so that the next one can be found in it. If a
// folder on the way is missing, the deepest one found is selected and the result is still true;
// false means that no drive item leads to the path.
bool CustomDirControl::ExpandPath(const wxString& path) {
  bool done = false;
  ExpandDir(m_computerItem);
  wxTreeItemId id = FindChild(m_computerItem, path, done);
  wxTreeItemId last = id;
  while (id.IsOk() && !done) {
    ExpandDir(id);
    id = FindChild(id, path, done);
    if (id.IsOk()) last = id;
  }
  if (!last.IsOk()) return false;
  Expand(last);
  SelectItem(last);
  EnsureVisible(last);
  // A tree that has no room yet cannot scroll to the item, so OnSize finishes the job later.
  if (!IsVisible(last)) m_bShowSelectionWhenSized = true;
  return true;
}

void CustomDirControl::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (!m_bShowSelectionWhenSized || GetClientSize().y <= 0) return;
  // After the tree has laid itself out for the new size.
  CallAfter([this] {
    const wxTreeItemId selection = GetSelection();
    if (!selection.IsOk()) {
      m_bShowSelectionWhenSized = false;
      return;
    }
    EnsureVisible(selection);
    // The flag stays set until the selection really is visible, so the next size event tries
    // again.
    if (IsVisible(selection)) m_bShowSelectionWhenSized = false;
  });
}

wxString CustomDirControl::GetPath() const {
  const wxTreeItemId id = GetSelection();
  if (!id.IsOk()) return wxString();
  auto* data = static_cast<wxDirItemData*>(GetItemData(id));
  return data ? data->m_path : wxString();
}

void CustomDirControl::SetPath(const wxString& path) {
  m_defaultPath = path;
  // Before the root exists the path is only remembered in m_defaultPath.
  if (m_rootId.IsOk()) ExpandPath(path);
}

void CustomDirControl::SetFilterIndex(int n) {
  m_currentFilter = n;
  // A file-dialog filter list: "Description|pattern|Description|pattern".
  wxArrayString parts = wxSplit(m_filter, '|');
  // Patterns sit at the odd positions: with "A|*.a|B|*.b", n = 1 gives position 3, "*.b". A lone
  // pattern without a description counts as filter 0, and an index beyond the list gives "*.*".
  const size_t pattern = size_t(n) * 2 + 1;
  m_currentFilterStr = parts.size() > pattern ? parts[pattern] : (parts.size() == 1 && n == 0 ? parts[0] : "*.*");
}

void CustomDirControl::ResizeToClient() {
  const wxSize size = GetClientSize();
  SetSize(0, 0, size.x, size.y);
}

void CustomDirControl::OnExpandItem(wxTreeEvent& event) {
  if (!m_rootId.IsOk()) m_rootId = GetRootItem();
  ExpandDir(event.GetItem());
}

void CustomDirControl::OnCollapseItem(wxTreeEvent& event) { CollapseDir(event.GetItem()); }

void CustomDirControl::OnBeginEditItem(wxTreeEvent& event) {
  const wxTreeItemId item = event.GetItem();
  // The root is tested first because it has no parent to ask for. Items directly below it, the
  // special folders and the computer among them, keep their names.
  if (item == m_rootId || GetItemParent(item) == m_rootId) event.Veto();
}

void CustomDirControl::OnLeftDown(wxMouseEvent& event) {
  m_bClicked = true;
  event.Skip();
}

void CustomDirControl::OnKeyDown(wxKeyEvent& event) {
  m_bClicked = false;
  if (event.GetKeyCode() == WXK_F5) {
    const wxTreeItemId item = GetSelection();
    if (item.IsOk()) {
      // Dropping the children first makes ExpandDir read the folder from the disk again.
      CollapseDir(item);
      ExpandDir(item);
    }
  }
  event.Skip();
}

void CustomDirControl::ShowError(const wxString& message, const wxString& caption) {
  g_treeMessageHandler(message, caption);
}

void CustomDirControl::OnEndEditItem(wxTreeEvent& event) {
  if (event.IsEditCancelled()) return;
  // A veto makes the tree put the old text back.
  if (!RenameItemFolder(event.GetItem(), event.GetLabel())) event.Veto();
}

// Returns true when the typed label may stay, which includes an unchanged name, and false when it
// must be put back. Refusals for a bad name or a failed rename are shown to the user here, so the
// caller adds no message.
bool CustomDirControl::RenameItemFolder(wxTreeItemId item, const wxString& label) {
  const std::string new_name = platform::BytesFromWxString(label);
  if (!platform::IsValidFolderName(new_name)) {
    ShowError(_("Not a valid directory name."), _("Error"));
    return false;
  }
  auto* data = static_cast<wxDirItemData*>(GetItemData(item));
  if (!data) return false;
  const std::string old_path = platform::without_trailing_slash(platform::BytesFromWxString(data->m_path));
  const std::string new_path = platform::RenamedFolderPath(old_path, new_name);
  // The same name again (trailing blanks aside): nothing to do.
  if (new_path == old_path) return true;
  wxLogNull quiet;
  // Filled by lstat, which does not follow links, so even a link pointing nowhere counts as a name
  // in use.
  struct stat st;
  // Anything of that name, a folder included, is never replaced.
  if (lstat(new_path.c_str(), &st) == 0) {
    ShowError(_("File name already exists."), _("Error"));
    return false;
  }
  // Only a busy folder (a network disk's file in use) may be renamed a moment
  // later; every other refusal is the same on the next try. The pauses hold
  // neither the strip's folder lock nor the window for more than a moment.
  constexpr int kBusyRetries = 2;
  bool renamed = false;
  int reason = 0;
  for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taken anew in each round, after the pause. The rename and both globals change under the one
    // lock, so a thread holding it sees the disk and the names in step.
    std::lock_guard<std::mutex> lock(g_stripFolderLock);
    renamed = platform::RenameWithoutReplacing(old_path, new_path, &reason) == platform::RenameResult::renamed;
    if (renamed) {
      const wxString renamed_path = platform::ToWxString(new_path);
      g_picturesPath = renamed_path;
      g_stripFolder = renamed_path;
    }
    // At most three attempts with two pauses, so a busy folder costs about 200 ms before the error
    // is shown.
    if (renamed || reason != EBUSY) break;
  }
  if (!renamed) {
    // The lstat above cannot rule this out: something may have taken the name between that check
    // and the rename.
    if (reason == EEXIST || reason == ENOTEMPTY) {
      ShowError(_("File name already exists."), _("Error"));
    } else {
      // The system's own reason, and the name it was given.
      ShowError(_("The folder cannot be renamed.") + "\n" + wxString::FromUTF8(std::strerror(reason)) + ": " +
                    wxString::FromUTF8(platform::DisplayText(new_path)),
                _("Error Renaming Folder"));
    }
    return false;
  }
  // Must be set before the folder is listed again, because ExpandDir builds the children's paths
  // from it.
  data->m_path = platform::ToWxString(new_path);
  CollapseDir(item);
  ExpandDir(item);
  return true;
}

// Looks only through items already in the tree and lists nothing itself. The result is invalid
// unless the whole path is there; a match part of the way down does not count.
wxTreeItemId CustomDirControl::FindListedItem(wxTreeItemId from, const wxString& path) {
  bool done = false;
  wxTreeItemId id = FindChild(from, path, done);
  while (id.IsOk() && !done) id = FindChild(id, path, done);
  return done ? id : wxTreeItemId();
}

void CustomDirControl::ListAnew(wxTreeItemId item) {
  // Read first, because CollapseDir closes the item and ExpandDir fills it without opening it.
  const bool expanded = IsExpanded(item);
  CollapseDir(item);
  ExpandDir(item);
  if (expanded) Expand(item);
}

void CustomDirControl::ShowFolderAfterMove(const wxString& old_folder, const wxString& target) {
  // The folder that lost it: the nearest one above its old place that is
  // still there (its parent, or the folder holding a folder above it that
  // was renamed), listed anew wherever the tree shows it (under the
  // computer, or under a special folder of the desktop).
  wxString lost = wxFileName(platform::without_trailing_slash(old_folder)).GetPath();
  while (!lost.empty() && lost != "/" && !wxFileName::DirExists(lost)) lost = wxFileName(lost).GetPath();
  for (const wxTreeItemId& from : {m_rootId, m_computerItem}) {
    if (!from.IsOk() || lost.empty()) continue;
    const wxTreeItemId item = FindListedItem(from, lost);
    auto* data = item.IsOk() ? static_cast<wxDirItemData*>(GetItemData(item)) : nullptr;
    // A folder that is not listed needs no refresh, since it will be read from the disk when it is
    // opened.
    if (data && data->m_isExpanded) ListAnew(item);
  }
  // On the way to its new place, a folder listed before the move lacks the
  // next folder down: it is listed anew.
  if (m_computerItem.IsOk()) {
    ExpandDir(m_computerItem);
    bool done = false;
    wxTreeItemId id = FindChild(m_computerItem, target, done);
    while (id.IsOk() && !done) {
      ExpandDir(id);
      wxTreeItemId next = FindChild(id, target, done);
      if (!next.IsOk()) {
        // Listed before the move, this folder does not know the next one yet. If it is still not
        // found after the new listing, the walk ends and SetPath selects the nearest folder above
        // the target.
        ListAnew(id);
        next = FindChild(id, target, done);
      }
      id = next;
    }
  }
  SetPath(target);
}

// ---- the panel ----

wxBEGIN_EVENT_TABLE(FolderPanel, wxPanel) EVT_SIZE(FolderPanel::OnSize) wxEND_EVENT_TABLE()

    FolderPanel::FolderPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel") {
  const wxSize size = GetClientSize();
  // The panel is the tree's parent window and destroys it, so it needs no delete here.
  m_treeCtrl = new CustomDirControl(this, "/", size, wxEmptyString);
  m_treeCtrl->SetBackgroundStyle(wxBG_STYLE_COLOUR);
  SetBackgroundColour(*wxBLACK);
}

void FolderPanel::OnSize(wxSizeEvent&) {
  const wxSize size = GetClientSize();
  // Resizing the tree also triggers its own OnSize, which scrolls to a selection that could not be
  // shown before.
  m_treeCtrl->SetSize(0, 0, size.x, size.y);
}

}  // namespace halvex
