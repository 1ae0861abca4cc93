// The folder tree of the file browser: the desktop as root, under it the
// documents and pictures folders, the computer with its drives (the root
// folder and the mount points a user sees), then the desktop's own folders.
// Folders only, listed when first expanded. The thumbnail strip polls the
// selected folder; there is no selection handler.
#pragma once

#include <wx/defs.h>
#include <wx/dirctrl.h>
#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "core/thread_ex.h"

namespace halvex {

class CustomDirControl;

// Posted by the drive-label thread when it is done.
wxDECLARE_EVENT(g_drivesReadyEventType, wxThreadEvent);

struct DriveInfo {
  wxString drive;
  wxString label;
};

// Reads the drives' volume labels off the GUI thread (a dead network mount
// cannot freeze the window) and posts one event to the tree when done.
class DriveListThread : public wxThreadEx {
 public:
  explicit DriveListThread(CustomDirControl* owner);
  // Requests a stop and waits for the thread function to return.
  ~DriveListThread() override;

  bool HasFailed() const { return m_failed.load(std::memory_order_acquire); }
  // The labelled drives, in mount-table order; empty while still busy.
  std::vector<DriveInfo> TakeDrives();

 protected:
  wxThread::ExitCode Entry() override;

 private:
  bool Enumerate();

  CustomDirControl* m_owner;
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_busy{true};
  std::vector<DriveInfo> m_drives;
};

// Whether the folder can be listed now. Asked on a worker thread with a
// short time-out, so that a hanging network mount reads as unavailable
// instead of freezing the window.
bool DriveIsAvailable(const wxString& path);

class CustomDirControl : public wxTreeCtrl {
 public:
  CustomDirControl(wxWindow* parent, const wxString& folder, const wxSize& size, const wxString& filter);
  ~CustomDirControl() override;

  virtual void Init();
  bool Create(const wxString& folder, const wxSize& size, const wxString& filter);
  virtual bool ExpandPath(const wxString& path);
  // Folder of the selected item; empty when nothing is selected.
  virtual wxString GetPath() const;
  virtual void SetPath(const wxString& path);
  virtual void SetFilterIndex(int n);
  virtual void AddSpecialFolders();
  virtual wxTreeItemId FindChild(wxTreeItemId parent, const wxString& path, bool& done);
  virtual void ResizeToClient();
  virtual void ExpandDir(wxTreeItemId item);
  virtual void CollapseDir(wxTreeItemId item);
  virtual wxTreeItemId AddRootChild(const wxString& path, const wxString& name, int icon);

  // Display name and icons of a special folder: 0 desktop, 1 documents,
  // 2 pictures, 3 computer. Empty name when the folder has none.
  wxString GetSpecialFolder(int which, int* icon, int* open_icon);
  void AddDrives();
  // Paths, names and icons of the drives; starts the label thread.
  size_t GetAvailableDrives(std::vector<wxString>& paths, std::vector<wxString>& names, std::vector<int>& icons);

  wxTreeItemId ComputerItem() const { return m_computerItem; }
  // The tree takes the keys only once clicked: at start-up and after a
  // window switch the keys belong to the image view and the main frame.
  bool AcceptsFocusFromKeyboard() const override { return false; }
  // Whether a click came after the last key: a folder chosen with the
  // pointer gives the keyboard back to the image view, one chosen with the
  // keys leaves it with the tree. Reading it forgets the click.
  bool TakeClick() { return std::exchange(m_bClicked, false); }
  // The rename of an edited folder label; exposed so that the check and
  // retry logic can be driven directly.
  bool RenameItemFolder(wxTreeItemId item, const wxString& label);
  // The browsed folder left its place (another program renamed, moved or
  // deleted it, or a folder above it): the folders that lost it and those
  // on the way to the target that do not list it yet are listed anew, and
  // the target (where it went, or the nearest folder still there) is
  // selected.
  void ShowFolderAfterMove(const wxString& old_folder, const wxString& target);

 private:
  void OnExpandItem(wxTreeEvent& event);
  void OnCollapseItem(wxTreeEvent& event);
  void OnBeginEditItem(wxTreeEvent& event);
  void OnEndEditItem(wxTreeEvent& event);
  void OnDrivesReady(wxThreadEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void ShowError(const wxString& message, const wxString& caption);
  // The item of the path among the items listed under `from`; none when the
  // tree does not list it.
  wxTreeItemId FindListedItem(wxTreeItemId from, const wxString& path);
  // Lists the item's folder anew, leaving it open or closed as it was.
  void ListAnew(wxTreeItemId item);
  void OnSize(wxSizeEvent& event);

  DriveListThread* m_driveThread = nullptr;
  bool m_showHidden = false;
  wxTreeItemId m_rootId;
  wxString m_defaultPath;
  wxString m_filter;
  int m_currentFilter = 0;
  wxString m_currentFilterStr;
  wxTreeItemId m_computerItem;
  wxImageList m_images;
  // A path selected before the tree had its size (start-up) is scrolled
  // into view once it has one.
  bool m_bShowSelectionWhenSized = false;
  bool m_bClicked = false;

  wxDECLARE_EVENT_TABLE();
};

// The lower pane of the side splitter: a black panel the folder tree fills.
class FolderPanel : public wxPanel {
 public:
  explicit FolderPanel(wxWindow* parent);
  void SetPath(wxString path) { m_treeCtrl->SetPath(path); }
  wxString GetPath() const { return m_treeCtrl->GetPath(); }
  CustomDirControl* Tree() const { return m_treeCtrl; }

 private:
  void OnSize(wxSizeEvent& event);

  CustomDirControl* m_treeCtrl;

  wxDECLARE_EVENT_TABLE();
};

// The message dialogs of the tree; tests replace them to answer without a
// person. Null restores the toolkit's dialog.
using TreeMessageHandler = void (*)(const wxString& message, const wxString& caption);
TreeMessageHandler SetTreeMessageHandler(TreeMessageHandler handler);

}  // namespace halvex
