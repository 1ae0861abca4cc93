#include "raw_converter/strip/strip_canvas.h"

#include <GL/freeglut.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "core/app_globals.h"
#include "core/app_state.h"
#include "decoder/decoder.h"
#include "platform/file_names.h"
#include "platform/message_box.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "raw_converter/app/converter_app.h"
#include "raw_converter/app/desktop_scale.h"
#include "raw_converter/app/display_canvas.h"
#include "raw_converter/app/message_boxes.h"
#include "raw_converter/app/open_image.h"
#include "raw_converter/app/shown_picture.h"
#include "raw_converter/browse/browse_list.h"
#include "raw_converter/browse/strip_state.h"
#include "raw_converter/browse/thumbnail_listing.h"
#include "raw_converter/browse/thumbnail_making.h"
#include "raw_converter/folder_tree/folder_tree.h"
#include "raw_converter/state/app_state.h"
#include "raw_converter/strip/dir_watcher.h"
#include "rawconverterlib/engine/load_pipeline.h"
#include "rawconverterlib/engine/render_controller.h"
#include "rawconverterlib/engine/render_window.h"
#include "rawconverterlib/opengl/display_image.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

std::atomic<float> g_stripScale{1.0f};
uint32_t g_placeholderTexture = 0;
std::atomic<bool> g_bThumbnailUploadPending{false};
std::atomic<int> g_loadingEntryIndex{-1};
std::mutex g_thumbnailPixelsLock;
std::unique_ptr<PendingThumbnail> g_pendingThumbnail;
GLSlider* g_pStripScrollBar = nullptr;
std::atomic<int> g_jpegDecodeTime{0};
std::atomic<int> g_thumbnailScaleTime{0};

namespace {

bool g_bFirstStripUpdate = true;
int g_lastHoveredEntry = 0;
bool g_bSkipFirstFolderOpen = true;

std::string Narrow(const wxString& text) { return std::string(text.utf8_str()); }

void DrawThumbnailQuad(float cx, float cy, float hw, float hh, float shade) {
  glBegin(GL_QUADS);
  glColor4f(1, 1, 1, 1);
  glTexCoord2f(0, 0.99609375f);
  glVertex2f(cx - hw, cy + hh);
  glTexCoord2f(0.99609375f, 0.99609375f);
  glVertex2f(cx + hw, cy + hh);
  glColor4f(shade, shade, shade, 1);
  glTexCoord2f(0.99609375f, 0);
  glVertex2f(cx + hw, cy - hh);
  glTexCoord2f(0, 0);
  glVertex2f(cx - hw, cy - hh);
  glEnd();
}

// A mipmapped 256 x 256 RGBA texture of the bytes (or an empty one).
uint32_t MakeThumbnailTexture(const std::vector<uint8_t>* rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (rgba && rgba->size() == kThumbnailBytes)
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA8, kThumbnailSide, kThumbnailSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
  return texture;
}

// The strip's stand-in picture: a dark frame with a lighter film gate.
std::vector<uint8_t> DrawnPlaceholder() {
  RgbImage image{256, 170, std::vector<uint8_t>(size_t(256) * 170 * 3, 40)};
  for (int y = 20; y < 150; ++y)
    for (int x = 24; x < 232; ++x) {
      const bool edge = y < 24 || y >= 146 || x < 28 || x >= 228;
      const uint8_t v = edge ? 90 : 55;
      std::fill_n(image.pixels.begin() + (ptrdiff_t(y) * 256 + x) * 3, 3, v);
    }
  return PlaceThumbnail(image);
}

// What the strip says of its folder's moves, in one box at a time: while one
// is open, later moves wait in the next, each taking the folder on from
// where the open box left it, and a move that ends where that box left it
// says nothing.
struct FolderWords {
  bool gone = false;
  wxString from, to;
  // The picture shown was lost with the folder: its full path.
  wxString lost_picture;
};
bool g_bFolderBoxOpen = false;
std::optional<FolderWords> g_waitingFolderWords;

wxString Shown(const wxString& path) { return platform::IsolatedName(platform::DisplayWxString(path)); }

std::string TextOf(const FolderWords& words) {
  wxString text =
      words.gone ? wxString::Format(_("The folder \"%s\" is no longer there: another program moved or deleted it. "
                                      "\"%s\" is shown instead."),
                                    Shown(words.from), Shown(words.to))
                 : wxString::Format(_("The folder \"%s\" was renamed or moved by another program; it is now \"%s\"."),
                                    Shown(words.from), Shown(words.to));
  if (!words.lost_picture.empty())
    text +=
        wxString::Format(_(" The adjustments of the picture \"%s\" are no longer saved."), Shown(words.lost_picture));
  return text.utf8_string();
}

// What waits is said in one box at a time, each in its turn behind the boxes
// that came meanwhile.
void SayWhatWaitsOfFolder() {
  if (!g_waitingFolderWords) {
    g_bFolderBoxOpen = false;
    return;
  }
  const std::string text = TextOf(*g_waitingFolderWords);
  g_waitingFolderWords.reset();
  // Also on the error stream: a box closed unread leaves a trace.
  std::fprintf(stderr, "Message: %s\n", text.c_str());
  ShowMessageBoxNow(text, "Message");
  ShowWhenFree(SayWhatWaitsOfFolder);
}

void SayOfFolder(const FolderWords& words) {
  std::optional<FolderWords>& waiting = g_waitingFolderWords;
  if (waiting && !waiting->gone && !words.gone) {
    waiting->to = words.to;
    if (!words.lost_picture.empty()) waiting->lost_picture = words.lost_picture;
  } else {
    waiting = words;
  }
  if (!waiting->gone && waiting->lost_picture.empty() &&
      platform::without_trailing_slash(waiting->from) == platform::without_trailing_slash(waiting->to))
    waiting.reset();
  if (g_bFolderBoxOpen || !waiting || wxTheApp == nullptr) return;
  g_bFolderBoxOpen = true;
  // A box that holds nothing up: the follow goes on, and the box opens once
  // the watcher's report is done.
  wxTheApp->CallAfter([] { ShowWhenFree(SayWhatWaitsOfFolder); });
}

wxString WithoutSlash(const wxString& folder) { return platform::without_trailing_slash(folder); }

}  // namespace

StripOpenGLCheck CheckStripOpenGL(const char* vendor, const char* version) {
  StripOpenGLCheck check;
  float number = 0;
  if (version == nullptr || std::sscanf(version, "%f", &number) != 1 || !(number > 1.11f)) {
    check.too_old = true;
    return check;
  }
  if (vendor != nullptr && std::strstr(vendor, "ATI") != nullptr) {
    // The driver's build number follows the second dot of the version.
    const char* first = std::strchr(version, '.');
    const char* second = first ? std::strchr(first + 1, '.') : nullptr;
    int build = 0;
    if (second && std::sscanf(second + 1, "%d", &build) == 1 && build < 8494) check.outdated_ati_driver = true;
  }
  return check;
}

std::string ExposureStatusLine(float focal_length, float f_number, float exposure_time, float iso_speed) {
  // A file without a value leaves 0 (or garbage) in its field: only what is
  // known is shown, each with the separator it has in the full line.
  auto known = [](float v, float least) { return std::isfinite(v) && v >= least; };
  std::string line;
  auto add = [&line](const char* separator, const wxString& text) {
    if (!line.empty()) line += separator;
    line += Narrow(text);
  };
  if (known(focal_length, 1e-6f)) add("", wxString::Format("%1.1f mm", double(focal_length)));
  if (known(f_number, 1e-6f)) add("   ", wxString::Format("f/%1.1f", std::round(double(f_number) * 10) * 0.1));
  if (known(exposure_time, 1e-9f)) {
    const double t = exposure_time;
    add("  ", t >= 0.96 ? wxString::Format("%1.1f sec", t) : wxString::Format("1/%1.0f sec", std::round(1 / t)));
  }
  if (known(iso_speed, 1.000001f)) add("   ", wxString::Format("ISO %1.0f", double(iso_speed)));
  return line;
}

wxBEGIN_EVENT_TABLE(ThumbnailCanvas, wxGLCanvas) EVT_SIZE(ThumbnailCanvas::OnSize) EVT_PAINT(ThumbnailCanvas::OnPaint)
    EVT_MOUSE_EVENTS(ThumbnailCanvas::OnMouse) EVT_MOUSE_CAPTURE_LOST(ThumbnailCanvas::OnCaptureLost)
        EVT_MOUSE_CAPTURE_CHANGED(ThumbnailCanvas::OnCaptureChanged)
            EVT_ERASE_BACKGROUND(ThumbnailCanvas::OnEraseBackground) EVT_SET_FOCUS(ThumbnailCanvas::OnSetFocus)
                wxEND_EVENT_TABLE()

                    ThumbnailCanvas::ThumbnailCanvas(wxWindow* parent, const wxGLAttributes& attributes,
                                                     const wxString& name)
    : wxGLCanvas(parent, attributes, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name) {
  Bind(g_guiUpdateEventType, &ThumbnailCanvas::OnGuiUpdate, this);
  m_toolbar.SetWindow(&m_host);
  m_glContext = std::make_unique<wxGLContext>(this);
  m_bSkipPreviewRefresh = false;
  m_scrollOffset = 0;
  m_itemSize = 100;
  // The toolbar's images and the placeholder are textures: they are made at
  // the first paint, once the window exists and the context can be current.
}

ThumbnailCanvas::~ThumbnailCanvas() {
  // Its reports come to this strip.
  delete g_pDirWatcher;
  g_pDirWatcher = nullptr;
  StopLoader();
}

void ThumbnailCanvas::MakePlaceholder() {
  // The placeholder picture ships beside the program; without it the strip
  // draws its own (a missing file is not retried for seconds).
  RgbImage picture;
  std::vector<uint8_t> rgba;
  if (ReadJpegFile(platform::BytesFromWxString(g_exeFolder) + "/strip.jpg", &picture))
    rgba = PlaceThumbnail(FitThumbnail(picture));
  else rgba = DrawnPlaceholder();
  g_placeholderTexture = MakeThumbnailTexture(&rgba);
}

void ThumbnailCanvas::StopLoader() {
  g_bStopThumbnailLoader = true;
  if (m_loaderThread.joinable()) m_loaderThread.join();
  g_bStopThumbnailLoader = false;
  g_bThumbnailUploadPending = false;
  m_cacheWriter.Join();
}

bool ThumbnailCanvas::CanBeCurrent() const { return m_glContext && IsShown() && GetXWindow() != 0; }

bool ThumbnailCanvas::MakeCurrent() {
  // Only a strip that has painted has made its textures.
  if (!m_bGLReady || !CanBeCurrent() || !SetCurrent(*m_glContext)) return false;
  ReleaseLetGo();
  return true;
}

void ThumbnailCanvas::ReleaseLetGo() {
  if (!m_texturesLetGo.empty()) glDeleteTextures(GLsizei(m_texturesLetGo.size()), m_texturesLetGo.data());
  m_texturesLetGo.clear();
  if (std::exchange(m_bCaptionsLetGo, false)) m_captions.Clear();
}

void ThumbnailCanvas::DeleteTextures(const std::vector<uint32_t>& textures) {
  if (textures.empty()) return;
  m_texturesLetGo.insert(m_texturesLetGo.end(), textures.begin(), textures.end());
  MakeCurrent();
}

void ThumbnailCanvas::SetThumbnailFolder(const wxString& folder) {
  // The watcher of a folder that moved here follows it already (and goes on
  // following it should it move again meanwhile): it is kept.
  const std::string watched = platform::BytesFromWxString(folder);
  if (g_pDirWatcher && !g_pDirWatcher->Follows(watched)) {
    delete g_pDirWatcher;
    g_pDirWatcher = nullptr;
  }
  StopLoader();
  {
    std::lock_guard<std::mutex> strip(g_stripFolderLock);
    g_stripFolder = folder;
  }
  m_bCaptionsLetGo = true;
  DeleteTextures(g_browseList.SetFolder(folder));
  MakeCurrent();
  // The folder is not made the working folder (that would keep its disk from
  // being unmounted): the Save As dialog is given it instead.
  g_picturesPath = folder;
  m_bSkipPreviewRefresh = true;
  m_loaderThread = std::thread([this] { LoaderThreadMain(); });
  // Another folder starts at its beginning.
  m_scrollOffset = 0;
  if (g_pStripScrollBar) g_pStripScrollBar->m_value = 0;
  UpdateScrollBar();
  // The picture shown is watched in its own folder while the strip is elsewhere.
  WatchShownPictureFolder();
  if (g_pDirWatcher) return;
  // The watcher's reports come from Qt's dispatch of its notifier; a folder
  // switch they lead to deletes the watcher, so it runs after them.
  g_pDirWatcher = new DirWatcher(
      watched, [this](const std::string&) { FollowFolderChanges(); },
      [this](const std::string& gone, const std::string& moved_to) {
        CallAfter([this, gone, moved_to] {
          FollowFolderGone(platform::ToWxString(gone), moved_to.empty() ? wxString() : platform::ToWxString(moved_to));
        });
      });
  // A folder that can be read but not watched: new files would silently
  // never appear. Said once for each such folder, in a box that does not
  // hold up the switch (one that cannot be read says so in the strip).
  const int error = g_browseList.ListingError() == 0 ? g_pDirWatcher->WatchError() : 0;
  if (error != 0 && m_toldUnwatched.insert(watched).second)
    platform::show_message_box(
        wxString::Format(_("Changes to the folder \"%s\" cannot be followed: %s. New files in it show when it is "
                           "chosen again."),
                         platform::IsolatedName(platform::DisplayWxString(watched)),
                         wxString::FromUTF8(DirWatcher::WatchErrorText(error)))
            .utf8_string(),
        "Message");
}

void ThumbnailCanvas::FollowFolderChanges() {
  FolderChanges changes = g_browseList.Rescan(g_pDirWatcher ? g_pDirWatcher->Unsettled() : std::set<std::string>());
  if (changes.folder_missing) {
    // Moved on meanwhile: its watcher says where it rests, and the folder
    // is read there; nothing of the picture shown is told from its absence.
    if (g_pDirWatcher) g_pDirWatcher->LookAgain();
    return;
  }
  // The picture shown may be among the files renamed, moved or deleted.
  FollowShownPicture();
  if (!changes.any()) return;
  DeleteTextures(changes.textures);
  UpdateScrollBar();
  Refresh(false);
}

void ThumbnailCanvas::FollowFolderGone(const wxString& folder, const wxString& moved_to) {
  if (!moved_to.empty()) {
    FollowFolderMoved();
    return;
  }
  // Only the folder the strip still shows: a switch may have come first.
  const bool watched_here = g_pDirWatcher && !g_pDirWatcher->Watching() &&
                            WithoutSlash(platform::ToWxString(g_pDirWatcher->folder())) == WithoutSlash(folder);
  if (!watched_here && WithoutSlash(g_browseList.folder()) != WithoutSlash(folder)) return;
  // The picture shown went with the folder: the folder's message says so,
  // and that its adjustments are no longer saved where it went out of reach.
  // Lost only when found gone now: a picture not yet told from another
  // photograph (its load still going on) is looked for again, and said then.
  const bool pictureHere = !ShownPictureIsGone();
  FollowShownPicture(false);
  const bool pictureLost = pictureHere && ShownPictureIsGone();
  // The nearest folder above it that is still there.
  wxFileName up = wxFileName::DirName(folder);
  while (up.GetDirCount() > 0 && !wxFileName::DirExists(up.GetPath())) up.RemoveLastDir();
  wxString target = up.GetPath();
  if (target.empty()) target = "/";
  // The tree is shown that folder and lists the folders around it anew;
  // the strip follows the tree at its next tick, as after a click.
  if (g_pFolderPanel) g_pFolderPanel->Tree()->ShowFolderAfterMove(folder, target);
  if (WithoutSlash(g_pFolderPanel ? g_pFolderPanel->GetPath() : wxString()) != WithoutSlash(target))
    SetThumbnailFolder(target);  // a place the tree does not show
  SayOfFolder({true, folder, target, pictureLost ? g_currentImageFile.GetFullPath() : wxString()});
}

void ThumbnailCanvas::FollowFolderMoved() {
  DirWatcher* watcher = g_pDirWatcher;
  // Gone meanwhile: its own report says so.
  if (!watcher || !watcher->Watching()) return;
  const wxString now = WithoutSlash(platform::ToWxString(watcher->folder()));
  const wxString was = WithoutSlash(g_browseList.folder());
  const wxString tree = g_pFolderPanel ? WithoutSlash(g_pFolderPanel->GetPath()) : now;
  // Back where both show it, or renamed in the tree.
  if (now == was && tree == now) return;
  // The report is followed only where the folder still is: moved on (or
  // back) before this look, it is looked for again once it rests. What
  // the strip or the tree do not find is never shown as unreadable.
  if (!watcher->IsAt(watcher->folder())) {
    watcher->LookAgain();
    return;
  }
  if (now != was) {
    const bool pictureHere = !ShownPictureIsGone();
    MoveStripTo(now);
    const bool pictureLost = pictureHere && ShownPictureIsGone() && watcher->IsAt(watcher->folder());
    SayOfFolder({false, was, now, pictureLost ? g_currentImageFile.GetFullPath() : wxString()});
  }
  if (g_pFolderPanel && tree != now) {
    g_pFolderPanel->Tree()->ShowFolderAfterMove(tree.empty() ? was : tree, now);
    // The tree shows where the folder went, which is no click: the strip
    // stays on the folder and the picture shown.
    m_lastTreeFolder = g_pFolderPanel->GetPath();
    // Moved on while the tree listed the folders: followed on.
    if (WithoutSlash(m_lastTreeFolder) != now) watcher->LookAgain();
  }
}

void ThumbnailCanvas::MoveStripTo(const wxString& folder) {
  {
    std::lock_guard<std::mutex> strip(g_stripFolderLock);
    g_stripFolder = folder;
  }
  g_browseList.MoveFolder(folder);
  g_picturesPath = folder;
  // The picture shown went along: followed, and said with the folder.
  FollowShownPicture(false);
  // What the loader missed while the folder was on its way is read again.
  FollowFolderChanges();
  UpdateScrollBar();
  Refresh(false);
}

void ThumbnailCanvas::LoaderThreadMain() {
  for (;;) {
    if (g_bThumbnailUploadPending && !g_bStopThumbnailLoader) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (g_bStopThumbnailLoader) return;
    // An entry handed over but not uploaded yet is not chosen again: the
    // loader waits above until the strip has uploaded it.
    wxString name;
    const int choice =
        g_browseList.NextWithoutThumbnail(FirstVisibleEntry(m_scrollOffset, g_stripScale, m_itemSize), &name);
    g_loadingEntryIndex = choice;
    if (choice < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // The decode runs without the list's lock, which the GUI thread also takes.
    auto pending = std::make_unique<PendingThumbnail>();
    {
      std::lock_guard<std::mutex> strip(g_stripFolderLock);
      pending->folder = g_stripFolder;
    }
    const std::string path = platform::BytesFromWxString(platform::with_trailing_slash(pending->folder) + name);
    pending->name = name;
    // Nothing a file does may end the loader (and with it the program): a
    // thumbnail that throws is one that could not be made.
    try {
      // Taken first: a file that changes while it is read is seen changed.
      pending->stamp = StampOf(path);
      const std::string cache = MakeThumbnailCachePath(path);
      ThumbnailTimings timings;
      std::optional<Thumbnail> thumbnail = MakeThumbnail(path, cache, &g_bStopThumbnailLoader, &timings);
      g_jpegDecodeTime = timings.jpeg_decode_ms;
      g_thumbnailScaleTime = timings.scale_ms;
      if (thumbnail) {
        pending->rgba = std::move(thumbnail->rgba);
        pending->jpeg = std::make_shared<const std::vector<uint8_t>>(std::move(thumbnail->jpeg));
        if (thumbnail->from_preview && !cache.empty()) m_cacheWriter.Start(*pending->jpeg, cache);
      } else {
        // Gone from its folder: not with the folder itself on its way
        // elsewhere, whose watcher says where it went.
        struct stat st;
        pending->gone = lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR) &&
                        stat(platform::BytesFromWxString(pending->folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
    } catch (...) {
      pending->rgba.clear();
      pending->jpeg.reset();
    }
    {
      std::lock_guard<std::mutex> pixels(g_thumbnailPixelsLock);
      g_pendingThumbnail = std::move(pending);
    }
    g_bThumbnailUploadPending = true;
    PostGuiUpdate(g_pThumbnailCanvasHandler ? g_pThumbnailCanvasHandler : this, GuiUpdate::kRefresh);
  }
}

void ThumbnailCanvas::UploadPendingThumbnail() {
  if (!g_bThumbnailUploadPending) return;
  std::unique_ptr<PendingThumbnail> pending;
  {
    std::lock_guard<std::mutex> pixels(g_thumbnailPixelsLock);
    pending = std::move(g_pendingThumbnail);
  }
  {
    // Read where the folder was before it moved: its entry waits for
    // another try at the new place.
    std::lock_guard<std::mutex> strip(g_stripFolderLock);
    if (pending && pending->folder != g_stripFolder) pending.reset();
  }
  if (pending && pending->gone) {
    // Deleted since the folder was listed: its entry goes.
    if (const uint32_t texture = g_browseList.Forget(pending->name)) glDeleteTextures(1, &texture);
  } else if (pending) {
    // Every try marks the entry made, so a failed file is tried again only
    // when it changes; only a picture near the view gets a texture now.
    const bool picture = pending->jpeg && pending->rgba.size() == kThumbnailBytes;
    const uint32_t texture = picture && g_browseList.IsNear(pending->name) ? MakeThumbnailTexture(&pending->rgba) : 0;
    // The entry may have left the list meanwhile (a deletion, a folder switch).
    if (!g_browseList.SetThumbnail(pending->name, texture, picture ? pending->jpeg : nullptr, pending->stamp) &&
        texture)
      glDeleteTextures(1, &texture);
  }
  UpdateScrollBar();
  g_bThumbnailUploadPending = false;
}

void ThumbnailCanvas::RefreshProcessedPreview() {
  if (!g_bPreviewReadBackReady.exchange(false)) return;
  // The read-back shows the image of the load whose number the engine
  // published: only the last one opened is drawn, on the entry of its file
  // wherever that entry is now, and on none when the file is not listed (a
  // JPEG opened directly, a file of another folder).
  if (!m_bSkipPreviewRefresh && g_stripIndex == LastLoadNumber() &&
      platform::SameFile(platform::PathFromWxString(g_currentImageFile.GetPath()),
                         platform::PathFromWxString(g_browseList.folder()))) {
    const wxString shown = g_currentImageFile.GetFullName();
    for (const ThumbnailEntry& entry : g_browseList.Entries())
      if (entry.name == shown && entry.texture && !entry.empty) {
        glBindTexture(GL_TEXTURE_2D, entry.texture);
        {
          CriticalSectionLock lock(g_previewReadBackLock);
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPreviewReadBackSize, kPreviewReadBackSize, GL_RGBA,
                          GL_UNSIGNED_INT_8_8_8_8, g_previewReadBack);
        }
        // The entry keeps the processed look when its texture goes out of
        // view and is made again from what it holds.
        static_assert(kPreviewReadBackSize == kThumbnailSide);
        std::vector<uint8_t> rgba(kThumbnailBytes);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        RgbImage square{kThumbnailSide, kThumbnailSide,
                        std::vector<uint8_t>(size_t(kThumbnailSide) * kThumbnailSide * 3)};
        for (int y = 0; y < kThumbnailSide; ++y)
          for (int x = 0; x < kThumbnailSide; ++x)
            std::copy_n(&rgba[(size_t(kThumbnailSide - 1 - y) * kThumbnailSide + x) * 4], 3,
                        &square.pixels[(size_t(y) * kThumbnailSide + x) * 3]);
        auto jpeg = std::make_shared<std::vector<uint8_t>>();
        if (EncodeJpeg(square, jpeg.get())) g_browseList.ReplaceJpeg(entry.name, std::move(jpeg));
      }
  }
  m_bSkipPreviewRefresh = false;
}

void ThumbnailCanvas::UpdateScrollBar() {
  if (!g_pStripScrollBar) return;
  const wxSize size = GetClientSize();
  const float n = float(g_browseList.count());
  const float maximum = std::max(n * m_itemSize * g_stripScale - float(size.x), 0.0f);
  g_pStripScrollBar->m_maximum = maximum;
  g_pStripScrollBar->m_handleFraction = size.x > 0 ? float(size.x) / (float(size.x) + maximum) : 1.0f;
  g_pStripScrollBar->m_pageStep = float(size.x);
  m_scrollOffset = std::clamp(g_pStripScrollBar->m_value, g_pStripScrollBar->m_minimum, maximum);
}

void ThumbnailCanvas::OnScrollBarChanged(void* context, GLControl* control) {
  auto* canvas = static_cast<ThumbnailCanvas*>(context);
  auto* bar = static_cast<GLSlider*>(control);
  canvas->m_scrollOffset = std::clamp(bar->m_value, bar->m_minimum, bar->m_maximum);
}

void ThumbnailCanvas::SelectThumbnailByPath(const wxString& name) {
  g_browseList.SelectByName(name);
  ScrollToSelection();
}

void ThumbnailCanvas::ScrollToSelection() {
  const int selected = std::max(g_browseList.selected(), 0);
  m_scrollOffset = std::max(float(selected) * m_itemSize * g_stripScale - 200.0f, 0.0f);
  if (g_pStripScrollBar) g_pStripScrollBar->m_value = m_scrollOffset;
}

void ThumbnailCanvas::RemoveEntryNamed(const wxString& name) {
  if (const uint32_t texture = g_browseList.Remove(name)) DeleteTextures({texture});
  UpdateScrollBar();
  Refresh(false);
}

void ThumbnailCanvas::OnSize(wxSizeEvent&) {
  const wxSize size = GetClientSize();
  if (size.y == 0) return;
  if (m_glContext && IsShownOnScreen()) {
    SetCurrent(*m_glContext);
    const int scale = ScreenPixelsPerUnit(this);
    glViewport(0, 0, size.x * scale, size.y * scale);
  }
  m_toolbar.SetWidth(float(size.x));
  m_toolbar.SetHeight(float(size.y));
  UpdateScrollBar();
}

void ThumbnailCanvas::OnPaint(wxPaintEvent&) {
  if (g_bApplicationClosing) return;
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  if (size.y < 1 || size.y > 400 || !CanBeCurrent()) return;
  if (m_bGLTooOld) return;
  SetCurrent(*m_glContext);
  if (!m_bGLReady) {
    m_bGLReady = true;
    const StripOpenGLCheck check = CheckStripOpenGL(reinterpret_cast<const char*>(glGetString(GL_VENDOR)),
                                                    reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    if (check.too_old) {
      // Nothing can be drawn: the message is read, then the program ends.
      m_bGLTooOld = true;
      CallAfter([] {
        wxMessageBox(kOpenGLTooOldMessage, "Message", wxOK);
        std::fflush(nullptr);
        _exit(0);
      });
      return;
    }
    if (check.outdated_ati_driver) {
      g_bNoFramebuffer = true;
      CallAfter([] { wxMessageBox(kOutdatedAtiDriverMessage, "Message", wxOK); });
    }
    glewExperimental = GL_TRUE;
    glewInit();
    if (!GLEW_EXT_framebuffer_object) g_bNoFramebuffer = true;
    BuildToolbar();
    MakePlaceholder();
    m_toolbar.SetWidth(float(size.x));
    m_toolbar.SetHeight(float(size.y));
    // An image selected before the strip could paint (the command line) is
    // scrolled to now that the strip's scale and scroll bar exist.
    g_stripScale = float(size.y) * 0.008130081f;
    ScrollToSelection();
  }
  ReleaseLetGo();
  UpdateScrollBar();
  DrawStrip(size.x, size.y);
  SwapBuffers();
}

void ThumbnailCanvas::UpdateTextures(int first, int end) {
  g_browseList.SetNearRange(first, end);
  DeleteTextures(g_browseList.TakeFarTextures());
  // A few at a time: a jump across a large folder is filled over the next
  // paints instead of holding this one.
  const auto start = std::chrono::steady_clock::now();
  const auto budget = std::chrono::milliseconds(8);
  const std::vector<std::pair<wxString, ThumbnailJpeg>> wanting = g_browseList.WantingTextures();
  size_t done = 0;
  for (; done < wanting.size() && (done == 0 || std::chrono::steady_clock::now() - start < budget); ++done) {
    RgbImage fitted;
    const ThumbnailJpeg& jpeg = wanting[done].second;
    if (!DecodeJpegScaled(jpeg->data(), jpeg->size(), &fitted)) continue;
    const std::vector<uint8_t> rgba = PlaceThumbnail(fitted);
    uint32_t texture = MakeThumbnailTexture(&rgba);
    if (!g_browseList.SetTexture(wanting[done].first, texture)) glDeleteTextures(1, &texture);
  }
  if (done < wanting.size()) CallAfter([this] { Refresh(false); });
}

void ThumbnailCanvas::DrawStrip(int w, int h) {
  const float s = float(h) * 0.008130081f;
  g_stripScale = s;
  // The entries drawn: those whose centre lies within 200 s of the strip's
  // ends; textures are kept for a margin of entries on either side.
  constexpr int kTextureMargin = 8;
  const int n = g_browseList.count();
  const float distance = m_itemSize * s;
  const int first_drawn = distance > 0 ? std::max(int(std::ceil((m_scrollOffset - 250 * s) / distance)), 0) : 0;
  const int end_drawn =
      distance > 0 ? std::min(int(std::floor((float(w) + m_scrollOffset + 150 * s) / distance)) + 1, n) : n;
  UploadPendingThumbnail();
  UpdateTextures(std::max(first_drawn - kTextureMargin, 0), std::min(end_drawn + kTextureMargin, n));
  RefreshProcessedPreview();
  const std::vector<ThumbnailEntry> entries = g_browseList.EntriesIn(first_drawn, end_drawn);
  m_drawnScrollOffset = m_scrollOffset;
  m_drawnDistance = distance;
  m_drawnFirst = first_drawn;
  m_drawnNames.clear();
  for (const ThumbnailEntry& entry : entries) m_drawnNames.push_back(entry.name);
  const int count = g_browseList.count();
  const int selected = g_browseList.selected();

  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glPushMatrix();
  glDisable(GL_DEPTH_TEST);
  // Laid out in the window's units, drawn at the screen's pixels.
  const int pixels_per_unit = ScreenPixelsPerUnit(this);
  SetPixelProjection(w, h, pixels_per_unit);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  for (int i = first_drawn; i < first_drawn + int(entries.size()); ++i) {
    const float x = (float(i) * m_itemSize + 50) * s - m_scrollOffset;
    if (x < -200 * s || x > float(w) + 200 * s) continue;  // off screen
    const float d = m_mouseY >= 20 ? std::hypot(m_mouseX - x, m_mouseY - 70 * s) : 1000.0f;
    const float bump = std::max(100 - d, 0.0f) * 0.17857143f;
    const float half = (bump + 40) * s;
    const float y = 70 * s - bump * 0.6180469715698392f;
    const ThumbnailEntry& entry = entries[i - first_drawn];
    glBindTexture(GL_TEXTURE_2D, entry.texture && !entry.empty ? entry.texture : g_placeholderTexture);
    glEnable(GL_TEXTURE_2D);
    DrawThumbnailQuad(x, y + 11 - 2 * half, half, -half, 0.1f);
    DrawThumbnailQuad(x, y, half, half, 1.0f);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    if (i == selected) glColor4f(1, 1, 1, 1);
    else glColor4f(0.95f, 0.82f, 0.1f, 1);
    m_captions.Draw(StripCaption(platform::DisplayWxString(entry.name), CaptionTextWidth), x - 40,
                    97 - 1.19f * half - 1, pixels_per_unit);
  }

  glDisable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  const float y0 = float(h - 13);
  const float zoom = g_zoom;
  GLDrawText(Narrow(wxString::Format("%d%%", int(zoom * 100))), float(w - 316), y0, 0);
  if (g_pZoomSlider && zoom > 0) g_pZoomSlider->m_value = std::log(zoom) * 1.442695f;
  if (g_bShowDiagnostics)
    GLDrawText(Narrow(wxString::Format("jpeg: %d scale: %d", int(g_jpegDecodeTime), int(g_thumbnailScaleTime))),
               float(w - 171), y0, 0);
  // The wheel over the image view turns Fit off without a click on the toggle.
  if (g_pFitButton) g_pFitButton->m_checked = g_bFitToggle;
  m_toolbar.Draw(nullptr);
  glPopMatrix();

  // Exposure of the open image, as the load thread published it.
  if (w > 875 && g_pRenderController && !g_pRenderController->GetCurrentImagePath().empty()) {
    const ShotDetails d = PublishedShotDetails();
    const std::string exposure = ExposureStatusLine(d.focalLength, d.fNumber, d.exposureTime, d.isoSpeed);
    if (!exposure.empty()) GLDrawText(exposure, 127, y0, 0);
  }
  // A folder that cannot be read says so, and why, where its thumbnails
  // would be.
  if (const int error = g_browseList.ListingError(); count == 0 && error != 0) {
    glColor4f(0.95f, 0.82f, 0.1f, 1);
    GLDrawText(std::string("This folder cannot be read: ") + std::strerror(error), 20, 70 * s, 0);
    glColor4f(1, 1, 1, 1);
  } else {
    const wxString count_text = count == 0   ? wxString("No raw files found")
                                : count == 1 ? wxString("1 raw file")
                                             : wxString::Format("%d raw files", count);
    GLDrawText(Narrow(count_text), float(w - 250), y0, 0);
  }
  glFlush();
}

void ThumbnailCanvas::OnMouse(wxMouseEvent& event) {
  if (g_bApplicationClosing) return;
  if (event.Moving()) g_pHoveredCanvas = this;
  const wxSize size = GetClientSize();
  m_mouseX = float(event.GetX());
  m_mouseY = float(event.GetY());
  if (g_pStripScrollBar) {
    const float height =
        m_mouseY > float(size.y - 25) ? std::min((m_mouseY - float(size.y)) * 0.5f + 12.5f, 5.0f) + 10 : 9.0f;
    g_pStripScrollBar->SetHeight(height);
  }
  if (event.Leaving()) {
    m_mouseY = -1000;
    if (g_pCapturedControl) {
      g_pCapturedControl->OnMouseLeave(GLMouseState());
      Refresh(false);
    }
  }
  // A click on the strip leaves the keys with the image view (the strip has
  // none of its own), wherever the keyboard was before.
  if (event.ButtonDown()) FocusImageView();
  const int n = g_browseList.count();
  if (m_mouseY > 22 && m_mouseY < float(size.y - 15) && m_drawnDistance > 0) {
    // Placed as the last paint drew the strip: a key's scroll or a file
    // copied in is not on screen until the next.
    const int k = int(std::floor((m_drawnScrollOffset + m_mouseX) / m_drawnDistance));
    const int drawn = k - m_drawnFirst;
    if (event.LeftDown() && drawn >= 0 && drawn < int(m_drawnNames.size())) {
      if (g_browseList.SelectByName(m_drawnNames[size_t(drawn)])) OpenImage(g_browseList.SelectedPath());
    } else if (event.Moving() && k >= 0 && k < n && k != g_lastHoveredEntry) {
      // Reading the first bytes warms the file system's cache before a likely click.
      const int warm = platform::OpenRegularFile(platform::BytesFromWxString(g_browseList.path(k)));
      char head[4];
      if (warm >= 0 && ::read(warm, head, sizeof head) == ssize_t(sizeof head)) g_lastHoveredEntry = k;
      if (warm >= 0) ::close(warm);
    }
  }
  GLMouseState state;
  state.SetFromMouseEvent(event);
  DispatchMouseToRoot(&m_toolbar, state, false);
  Refresh(false);
}

void ThumbnailCanvas::OnCaptureLost(wxMouseCaptureLostEvent&) {
  if (g_pCapturedControl) g_pCapturedControl->OnMouseLeave(GLMouseState());
  EndMouseHold();
}

void ThumbnailCanvas::OnSetFocus(wxFocusEvent&) {
  if (g_pDisplayCanvas) static_cast<wxWindow*>(g_pDisplayCanvas)->SetFocus();
}

void ThumbnailCanvas::OnGuiUpdate(wxThreadEvent& event) {
  // The engine holds a sidecar write until the picture is looked for.
  if (GuiUpdateOf(event) == GuiUpdate::kLookForShownPicture) {
    FollowShownPicture();
    return;
  }
  if (g_bFirstStripUpdate) {
    g_bFirstStripUpdate = false;
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(this);
    GetEventHandler()->AddPendingEvent(leave);
  }
  Refresh(false);
}

void ThumbnailCanvas::FollowFolderTree() {
  const wxString p = g_pFolderPanel ? g_pFolderPanel->GetPath() : wxString();
  if (p != m_lastTreeFolder && !p.empty()) {
    // A folder chosen with the pointer gives the keys to its picture; one
    // chosen with the keys leaves them with the tree.
    const bool clicked = g_pFolderPanel->Tree()->TakeClick();
    if (!g_bSkipFirstFolderOpen && g_pDirWatcher && g_pDirWatcher->IsAt(platform::BytesFromWxString(p))) {
      // The folder shown under a new name (renamed in the tree): the strip
      // goes on with it, and the picture shown stays.
      if (WithoutSlash(p) != WithoutSlash(g_browseList.folder())) MoveStripTo(WithoutSlash(p));
    } else if (!g_bSkipFirstFolderOpen) {
      SetThumbnailFolder(p);
      if (g_browseList.count() > 0) {
        SelectThumbnailByPath(g_browseList.name(0));
        OpenImage(g_browseList.SelectedPath());
        if (clicked) FocusImageView();
      } else {
        PostGuiUpdate(g_pThumbnailCanvasHandler ? g_pThumbnailCanvasHandler : this, GuiUpdate::kRefresh);
      }
    } else {
      g_bSkipFirstFolderOpen = false;
    }
    m_lastTreeFolder = p;
  }
}

}  // namespace halvex
