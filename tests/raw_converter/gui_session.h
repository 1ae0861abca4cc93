// Drives the real program the way a person does: a private X server with a
// window manager, a fresh home folder, keys and clicks through xdotool,
// window commands through wmctrl and screenshots through ImageMagick.
// Every wait is bounded, and every wait for something of the running program
// ends at once when the program has ended: it throws ProgramEnded, which
// names how it ended and holds its log, and the test fails with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvex::gui_test {

// The main window's title ends with this.
inline constexpr const char* kProductTitle = "Quillan Halvex 2.28";
// The side column (tabs, panel, tree) from the window's right edge, and the
// strip with its toolbar from the bottom edge.
inline constexpr int kSideColumn = 269;
inline constexpr int kStripHeight = 151;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every bound the harness waits with is stretched by this: a wait ends at its
// event, so a long bound costs a quick machine nothing, and a machine running
// at several times its cores' load (other builds, another program drawing
// with software OpenGL) still meets it. Tests stretch their own bounds with
// Patient().
inline constexpr int kPatience = 4;
inline milliseconds Patient(milliseconds bound) { return bound * kPatience; }

struct CommandResult {
  int status = -1;  // exit status, or -1 when killed or not started
  std::string output;
};

// Starts a program (no shell) in a process group of its own with the given
// environment additions, in `folder` when one is given; its output goes to
// the descriptor (-1: nowhere). Its process id, -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int output_fd,
            const std::string& folder = {});
// Ends a spawned program and all it started at once, and reaps it.
void KillAndReap(pid_t pid);

// Runs a program (no shell) with the given environment additions; killed
// after the timeout.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         milliseconds timeout);

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A screenshot: 8-bit RGB, rows top first.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  Rgb At(int x, int y) const;
  // Share of the pixels in the rectangle within the tolerance of the colour.
  double ShareNear(int x0, int y0, int x1, int y1, Rgb color, int tolerance) const;
  // Mean colour of a rectangle.
  Rgb Mean(int x0, int y0, int x1, int y1) const;
  Screenshot Crop(int x0, int y0, int x1, int y1) const;
  // Box-averaged to the given size.
  Screenshot Reduced(int width, int height) const;
  // The smallest rectangle holding every pixel that differs from the
  // background colour by more than the tolerance (x0, y0, x1, y1; empty when none).
  std::vector<int> ContentBox(Rgb background, int tolerance) const;
};

// The runs of rows (or columns) of a rectangle of the screenshot that hold a
// pixel passing `lit`, each as its first and last row (column), top down (left
// to right).
std::vector<std::pair<int, int>> LitRows(const Screenshot& shot, int x0, int x1, int y0, int y1,
                                         const std::function<bool(Rgb)>& lit);
std::vector<std::pair<int, int>> LitColumns(const Screenshot& shot, int x0, int x1, int y0, int y1,
                                            const std::function<bool(Rgb)>& lit);

// Correlation of the luminance of two pictures of the same size (1: alike).
double LuminanceCorrelation(const Screenshot& a, const Screenshot& b);

// Reads a binary PPM (P6, 8 bit).
std::optional<Screenshot> ReadPpm(const std::string& path);
// Any picture ImageMagick reads (PNG, ...), as 8-bit RGB.
std::optional<Screenshot> ReadPicture(const std::string& path, const std::string& scratch_folder);

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Thrown by a wait that finds the program ended: what a test waited for can
// no longer come, and waiting out the bound would only hide how it ended.
class ProgramEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A private X server with openbox; one per test. Its screen is 1280 x 800
// unless another size is given, at the server's own density (96 dots per
// inch) unless another is given.
class XServer {
 public:
  explicit XServer(int width = 1280, int height = 800, int dots_per_inch = 0);
  // With the server's own options in place of its usual screen: another
  // screen ("-screen", "0", "1280x800x8"), an extension left out
  // ("-extension", "GLX").
  explicit XServer(const std::vector<std::string>& options);
  virtual ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when the server is running; otherwise why it could not start.
  const std::string& failure() const { return m_failure; }
  // Serves the desktop's X settings (xsettingsd's lines: "Gdk/WindowScalingFactor
  // 2") for the server's life, once they are served; otherwise why not.
  std::string ServeDesktopSettings(const std::string& settings);
  const std::string& display() const { return m_display; }
  // Ends the server at once (SIGKILL), as the end of a session or a remote
  // display that drops: every connection to it breaks, and until this
  // object goes every new one is refused.
  void Kill();
  // A Wayland desktop's XWayland (WaylandDesktop): its screen's root holds
  // no picture, each window is read on its own, and its window manager
  // keeps no list of windows and closes none when asked through it.
  bool xwayland() const { return m_xwayland; }

  // The window manager as a desktop changes it: killed at once (its windows
  // go, while the screen still names its check window), started anew (true
  // once it answers), and replaced by another, as `openbox --replace` does
  // (true once the old one has ended and the new one answers).
  void KillWindowManager();
  bool StartWindowManager();
  bool ReplaceWindowManager();
  // The window manager stopped (SIGSTOP), as one that is busy or hung, and
  // let go on: meanwhile it maps no window and answers no request.
  void StopWindowManager();
  void ContinueWindowManager();

 protected:
  // A server another desktop gives: nothing is started here.
  struct Given {};
  explicit XServer(Given) {}
  std::string m_display;
  std::string m_failure;
  bool m_xwayland = false;

 private:
  bool WindowManagerAnswers() const;
  pid_t m_xvfb = -1;
  pid_t m_openbox = -1;
  pid_t m_settings = -1;
  // The display's socket name, held after Kill() (-1 before).
  int m_heldName = -1;
};

// One run of the program in a fresh home folder.
class HalvexSession {
 public:
  explicit HalvexSession(const XServer& server);
  ~HalvexSession();
  HalvexSession(const HalvexSession&) = delete;
  HalvexSession& operator=(const HalvexSession&) = delete;

  const XServer& server() const { return m_server; }
  const std::string& home() const { return m_home; }
  std::string pictures() const { return m_home + "/Pictures"; }
  std::string config_file() const;
  std::string trash_files() const { return m_home + "/.local/share/Trash/files"; }

  // An environment variable of the program's next start.
  void SetEnvironment(const std::string& name, const std::string& value) { m_env[name] = value; }
  // Starts the program with these arguments; false when it cannot start.
  bool Start(const std::vector<std::string>& args, const std::string& folder = {});
  bool Running();
  // Waits for the end of the program; its exit status, or nullopt on timeout
  // (or when it was ended by a signal).
  std::optional<int> WaitExit(milliseconds timeout);
  void Signal(int signal_number);
  // How the run that ended ended, as waitpid gave it (0 before).
  int WaitStatus() const { return m_waitStatus; }
  // The running program's process id (its GUI thread's too); -1 before a start.
  pid_t pid() const { return m_pid; }
  // The times the program's GUI thread (its first thread) has given up the
  // processor of its own accord so far: each wait of its event loop for the
  // next event or timer, for a lock or for another thread counts one, and
  // being preempted on a busy machine does not. Read while the program runs,
  // or the last count of the run that ended; none when the system does not say.
  std::optional<long> GuiThreadWaits();

  // The top-level window whose title, as a person reads it (below), matches
  // exactly; 0 when there is none.
  unsigned long FindWindow(const std::string& title);
  // Waits until a window with exactly this title exists.
  unsigned long WaitForWindow(const std::string& title, milliseconds timeout);
  // Waits for the main window of the program just started; 0 when none came
  // in time.
  unsigned long WaitForMainWindow(milliseconds timeout);
  // Waits until the main window's title is the given one.
  bool WaitForTitle(const std::string& title, milliseconds timeout);
  // The main window's title as a person reads it: without the marks that
  // only steer the direction of the text (U+200E, U+2068, U+2069).
  std::string MainTitle();
  // The title as the program set it, marks and all.
  std::string MainTitleAsSet();
  unsigned long MainWindow();

  std::optional<WindowGeometry> Geometry(unsigned long window);
  // The windows of their own inside the window that are shown (the program's
  // OpenGL panes: the picture, the side panel, the strip), each with its
  // place inside the window; read straight from the X server, so fast enough
  // to measure every start of a long series.
  std::vector<WindowGeometry> ShownPanes(unsigned long window);
  // Waits until the window has the keys (the window manager's active one).
  bool WaitForActive(unsigned long window, milliseconds timeout);
  // Keys in xdotool's names ("space", "Delete", "alt+Return"), to the window
  // made active (the active one for 0); to a box of the program once it
  // takes them, a moment after it came on the screen.
  void Key(unsigned long window, const std::string& keys);
  // Waits (boundedly) until a box of the program takes keys, a moment after
  // it came on the screen (a key before then is the main window's): its
  // window says so. At once for any other window (0: the active one).
  void WaitUntilItTakesKeys(unsigned long window);
  // Types UTF-8 text into the focused window. Letters the keyboard lacks
  // (accented, Asian) get keys of their own first: xdotool's own stand-in
  // key for such a letter is given back before the program has read it, and
  // the letter is then lost.
  void TypeText(const std::string& text);
  void CloseByWindowManager(unsigned long window);
  // Closes the window as the window manager's button does and waits for the
  // program's end: its exit status, or nullopt when it is still running.
  std::optional<int> CloseAndWaitExit(unsigned long window, milliseconds timeout);
  void ResizeWindow(unsigned long window, int width, int height);
  // Resizes the main window and waits until it has the width, asking again
  // where the program's own start-up size undid the request; false when it
  // never takes it.
  bool SizeWindow(unsigned long window, int width, int height);
  std::optional<Screenshot> Capture(unsigned long window);
  // Drops a file on the middle of the window, as a file manager does.
  bool DropFileOn(unsigned long window, const std::string& path, std::string* error);
  // How the program ended ("killed by SIGSEGV", "exited with status 1"),
  // with its log; says so while it runs.
  std::string EndReport();
  // Throws ProgramEnded when the program is not running.
  void ExpectRunning();
  // Waits until `done` holds, asking it every `pause` for at most the
  // patient bound; false when the bound is over. Throws ProgramEnded once
  // the program has ended and `done` does not hold.
  template <class Done>
  bool Until(milliseconds bound, Done done, milliseconds pause = milliseconds(50)) {
    const auto end = Clock::now() + Patient(bound);
    for (;;) {
      if (done()) return true;
      ExpectRunning();
      if (Clock::now() >= end) return false;
      Pause(pause);
    }
  }

  // Waits until the predicate holds on a screenshot of the window.
  template <class Predicate>
  bool WaitForScreen(unsigned long window, milliseconds timeout, Predicate predicate) {
    return Until(
        timeout,
        [&] {
          auto shot = Capture(window);
          return shot && predicate(*shot);
        },
        milliseconds(100));
  }

  // Waits until two captures in a row show the same pixels in the part of
  // the window that `part` cuts out of a screenshot: its drawing has settled.
  // With `accept`, the settled screenshot must also pass it.
  template <class Part>
  bool WaitForStill(unsigned long window, milliseconds timeout, Part part) {
    return WaitForStill(window, timeout, part, [](const Screenshot&) { return true; });
  }
  template <class Part, class Predicate>
  bool WaitForStill(unsigned long window, milliseconds timeout, Part part, Predicate accept) {
    std::optional<Screenshot> last;
    return WaitForScreen(window, timeout, [&](const Screenshot& shot) {
      Screenshot now = part(shot);
      const bool same = last && last->width == now.width && last->height == now.height && last->pixels == now.pixels;
      last = std::move(now);
      return same && accept(shot);
    });
  }

  // Waits until the program has drawn its main window whole at the window's
  // size and the drawing has settled. Until it draws, a new or enlarged
  // window shows the server's plain white, which stays the same between
  // captures on a busy machine; the side column and the strip are never
  // drawn white. With a width, the window must have taken it first.
  bool WaitForDrawn(unsigned long window, milliseconds timeout, int width = 0) {
    return WaitForStill(
        window, timeout, [](const Screenshot& shot) { return shot; },
        [width](const Screenshot& shot) { return DrawnWhole(shot, width); });
  }
  // The same on quick captures, 30 ms apart: for a long series of starts.
  bool WaitForQuickDrawn(unsigned long window, milliseconds timeout) {
    std::optional<Screenshot> last;
    return WaitForQuickScreen(window, timeout, [&](const Screenshot& shot) {
      const bool same = last && last->width == shot.width && last->height == shot.height && last->pixels == shot.pixels;
      last = shot;
      return same && DrawnWhole(shot, 0);
    });
  }
  static bool DrawnWhole(const Screenshot& shot, int width) {
    if (width != 0 && shot.width != width) return false;
    const Rgb white{255, 255, 255};
    const int left = shot.width - kSideColumn, top = shot.height - kStripHeight;
    return shot.ShareNear(left, 0, shot.width, top, white, 0) < 0.5 &&
           shot.ShareNear(0, top, shot.width, shot.height, white, 0) < 0.5;
  }

  // A left-button drag between two points of the window, and wheel notches
  // (positive: away from the user) at a point.
  void Drag(unsigned long window, int x0, int y0, int x1, int y1);
  void Wheel(unsigned long window, int x, int y, int notches);

  // The text of a message box as a person reads it: the keyboard moves into
  // its text, which selects it, and the selection is read. Empty when the box
  // shows no selectable text within the timeout.
  std::string MessageText(unsigned long box, milliseconds timeout = milliseconds(5000));

  std::string Log() const;
  // What a sanitizer build of the program reported (empty otherwise):
  // ThreadSanitizer's and AddressSanitizer's reports (LeakSanitizer's among
  // them) of every run of the session, UndefinedBehaviorSanitizer's of the
  // last. The session fails its test at its end when there are any.
  std::string SanitizerReports() const;
  std::string XdgOpenLog() const;
  static void Pause(milliseconds duration);
  // Lets the running program go on for this long at its own pace, for an
  // absence, which gives no sign to wait for (what would come comes within
  // that much of the program's time): at least this long, and until its GUI
  // thread has waited for its next event as often as its 16 ms strip timer
  // fires meanwhile, which a busy machine stretches (at most to the patient
  // bound). Throws ProgramEnded once the program has ended.
  void LetRun(milliseconds duration);

  CommandResult Tool(const std::vector<std::string>& argv, milliseconds timeout = milliseconds(5000));

  // Starts the program again in the same home folder once the last run ended.
  bool StartAgain(const std::vector<std::string>& args, const std::string& folder = {});

 private:
  const XServer& m_server;
  std::string m_root;
  std::string m_home;
  pid_t m_pid = -1;
  std::optional<int> m_status;
  int m_waitStatus = 0;  // as waitpid gave it, for the report of the end
  std::optional<long> m_finalGuiThreadWaits;
  std::map<std::string, std::string> m_env;
  // The sanitizers' report files of the session's runs.
  std::string SanitizerReportFiles() const;

 public:
  // Starts the program through a launcher that ends by running the rest of
  // its command line (unshare, a shell script's exec); false when it cannot
  // start. With no launcher it starts the program again after it ended, in
  // the same home folder.
  bool StartThrough(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                    const std::string& folder = {});
  // The same picture as Capture, read straight from the X server: fast
  // enough to poll the screen every few milliseconds.
  std::optional<Screenshot> QuickCapture(unsigned long window);
  // WaitForScreen on quick captures, 30 ms apart.
  template <class Predicate>
  bool WaitForQuickScreen(unsigned long window, milliseconds timeout, Predicate predicate) {
    return Until(
        timeout,
        [&] {
          auto shot = QuickCapture(window);
          return shot && predicate(*shot);
        },
        milliseconds(30));
  }

  // The program's popups shown now (fields, menus: windows the window
  // manager does not frame), as X windows.
  std::vector<unsigned long> ShownPopups();
  // The popups shown now that `before` (an earlier ShownPopups) did not hold.
  std::vector<unsigned long> PopupsSince(const std::vector<unsigned long>& before);
  // Waits until none of these popups is shown any more. A popup holds the
  // pointer and the keys until it is hidden: a click or key sent before
  // then goes to the closing popup and is lost.
  bool WaitUntilHidden(const std::vector<unsigned long>& popups, milliseconds timeout);
};

// The selected row of the folder tree in the side column: the middle of its
// band (x, y) and the band's first and last lines; none when no row shows
// selected.
struct TreeRow {
  int x = 0, y = 0;
  int top = 0, bottom = 0;
};
std::optional<TreeRow> SelectedRow(const Screenshot& shot);

// Clicks the side column's adjustments tab until its sliders show (a click
// that comes before the panel is built does nothing); false when they never
// do. Clicks meant for the panel must not land in the folder tree, which
// lists the real file system and renames a folder on a slow second click.
// `scale`: the desktop's scale, which the program's panes are drawn at.
bool ShowAdjustmentsTab(HalvexSession& session, unsigned long window, int scale = 1);

// True once no window of the title is listed by the window manager: a
// minimized window is still listed, a hidden one is not.
bool WaitUntilGone(HalvexSession& session, const std::string& title, milliseconds timeout);

// Drags the brightness slider of the adjustment panel a little: an edit,
// which the program stores in the picture's sidecar. False when the panel
// never showed.
bool EditBrightness(HalvexSession& session, unsigned long window, int distance, int scale = 1);
// The same drag, stored in that sidecar: its stored brightness changes. The
// window is drawn still before (the picture has loaded) and after the drag:
// the frame that drew the drag's last value wrote it. Each drag is to end
// at a place of its own within the slider's track (a press beside the
// handle moves it there first).
bool EditStoredIn(HalvexSession& session, unsigned long window, const std::string& sidecar, int distance,
                  int scale = 1);

// Closes the window as its window manager's close button does and waits for
// the program to end. Empty when it ended with status 0, else what went
// wrong, with the program's log.
std::string CloseFault(HalvexSession& session, unsigned long window);

// The program's windows other than the main window (its boxes and dialogs).
std::vector<unsigned long> OtherWindows(HalvexSession& session, unsigned long main);

// Waits until the file holds the text (the program writes it).
bool WaitForFileWith(HalvexSession& session, const std::string& path, const std::string& part, milliseconds timeout);

// A launcher (for StartThrough) that gives the program a mount namespace of
// its own, set up by the shell commands `script`, which read `arguments` as
// $1, $2, ...: in a user namespace where the test does not run as root.
// Empty when this system refuses such a namespace (a container without the
// right), as tried once with `true` in the program's place.
std::vector<std::string> PrivateMountLauncher(const std::string& script, const std::vector<std::string>& arguments);

// The program in the build tree.
std::string HalvexExecutable();
// The shared sample folder (may be absent).
std::string SamplesFolder();
bool FileExists(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);
std::string ReadFile(const std::string& path);
// The brightness stored in a sidecar ("" when none is).
std::string StoredBrightness(const std::string& sidecar);

}  // namespace halvex::gui_test
