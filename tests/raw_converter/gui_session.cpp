#include "raw_converter/gui_session.h"

#include "raw_converter/wayland_desktop.h"
#include "raw_converter/xdnd_drop.h"

// Before X11's headers, whose macros (None, Bool) it would meet.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

extern char** environ;

namespace halvex::gui_test {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // The in-process dialog tests set Qt's platform to offscreen in this
    // process; a program started after them must still show its dialogs on
    // the test's X server.
    if (name == "QT_QPA_PLATFORM") continue;
    if (overrides.count(name) == 0) result.push_back(entry);
  }
  for (const auto& [name, value] : overrides) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int output_fd,
            const std::string& folder) {
  std::vector<std::string> environment = MergedEnvironment(env);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that nothing it starts outlives the test; the
  // signals that close a program as from a desktop, not ignored as by a
  // shell that ran the tests in the background.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t closing;
  sigemptyset(&closing);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&closing, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &closing);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

namespace {

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         milliseconds timeout) {
  CommandResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = Spawn(argv, env, pipe_fds[1]);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return result;
  }
  const auto end = Clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p = {pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  // The output is closed; the program ends now or is ended.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (Clock::now() >= end) {
      KillAndReap(pid);
      result.status = -1;
      return result;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

Rgb Screenshot::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

double Screenshot::ShareNear(int x0, int y0, int x1, int y1, Rgb c, int tolerance) const {
  long near = 0, all = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
      const Rgb p = At(x, y);
      ++all;
      if (std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance)
        ++near;
    }
  }
  return all == 0 ? 0.0 : static_cast<double>(near) / all;
}

Rgb Screenshot::Mean(int x0, int y0, int x1, int y1) const {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
      const Rgb p = At(x, y);
      r += p.r;
      g += p.g;
      b += p.b;
      ++n;
    }
  }
  if (n == 0) return {};
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

Screenshot Screenshot::Crop(int x0, int y0, int x1, int y1) const {
  Screenshot out;
  x0 = std::clamp(x0, 0, width);
  x1 = std::clamp(x1, x0, width);
  y0 = std::clamp(y0, 0, height);
  y1 = std::clamp(y1, y0, height);
  out.width = x1 - x0;
  out.height = y1 - y0;
  for (int y = y0; y < y1; ++y) {
    const auto row = pixels.begin() + (static_cast<size_t>(y) * width + x0) * 3;
    out.pixels.insert(out.pixels.end(), row, row + static_cast<size_t>(out.width) * 3);
  }
  return out;
}

Screenshot Screenshot::Reduced(int w, int h) const {
  Screenshot out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb m = Mean(x * width / w, y * height / h, std::max(x * width / w + 1, (x + 1) * width / w),
                         std::max(y * height / h + 1, (y + 1) * height / h));
      const size_t i = (static_cast<size_t>(y) * w + x) * 3;
      out.pixels[i] = static_cast<uint8_t>(m.r);
      out.pixels[i + 1] = static_cast<uint8_t>(m.g);
      out.pixels[i + 2] = static_cast<uint8_t>(m.b);
    }
  }
  return out;
}

std::vector<int> Screenshot::ContentBox(Rgb background, int tolerance) const {
  int x0 = width, y0 = height, x1 = 0, y1 = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb p = At(x, y);
      if (std::abs(p.r - background.r) > tolerance || std::abs(p.g - background.g) > tolerance ||
          std::abs(p.b - background.b) > tolerance) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
      }
    }
  }
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1, y1};
}

namespace {
// The runs of positions `from` to `to` (exclusive) where `lit` holds.
std::vector<std::pair<int, int>> Runs(int from, int to, const std::function<bool(int)>& lit) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int i = from; i <= to; ++i) {
    const bool on = i < to && lit(i);
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      runs.emplace_back(start, i - 1);
      start = -1;
    }
  }
  return runs;
}
}  // namespace

std::vector<std::pair<int, int>> LitRows(const Screenshot& shot, int x0, int x1, int y0, int y1,
                                         const std::function<bool(Rgb)>& lit) {
  return Runs(y0, y1, [&](int y) {
    for (int x = x0; x < x1; ++x)
      if (lit(shot.At(x, y))) return true;
    return false;
  });
}

std::vector<std::pair<int, int>> LitColumns(const Screenshot& shot, int x0, int x1, int y0, int y1,
                                            const std::function<bool(Rgb)>& lit) {
  return Runs(x0, x1, [&](int x) {
    for (int y = y0; y < y1; ++y)
      if (lit(shot.At(x, y))) return true;
    return false;
  });
}

double LuminanceCorrelation(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  auto luma = [](const Screenshot& s, size_t i) {
    return 0.299 * s.pixels[i * 3] + 0.587 * s.pixels[i * 3 + 1] + 0.114 * s.pixels[i * 3 + 2];
  };
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += luma(a, i);
    mb += luma(b, i);
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double da = luma(a, i) - ma, db = luma(b, i) - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

std::optional<Screenshot> ReadPicture(const std::string& path, const std::string& scratch_folder) {
  const std::string out = scratch_folder + "/picture.ppm";
  if (RunCommand({"convert", path, "-depth", "8", "ppm:" + out}, {}, milliseconds(20000)).status != 0)
    return std::nullopt;
  return ReadPpm(out);
}

std::optional<Screenshot> ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255 || width <= 0 || height <= 0 ||
      width > 20000 || height > 20000)
    return std::nullopt;
  in.get();
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.resize(static_cast<size_t>(width) * height * 3);
  if (!in.read(reinterpret_cast<char*>(shot.pixels.data()), static_cast<std::streamsize>(shot.pixels.size())))
    return std::nullopt;
  return shot;
}

// ---------------------------------------------------------------- X server

namespace {
std::vector<std::string> ScreenOptions(int width, int height, int dots_per_inch) {
  std::vector<std::string> options = {"-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"};
  if (dots_per_inch > 0) options.insert(options.end(), {"-dpi", std::to_string(dots_per_inch)});
  return options;
}
}  // namespace

XServer::XServer(int width, int height, int dots_per_inch) : XServer(ScreenOptions(width, height, dots_per_inch)) {}

XServer::XServer(const std::vector<std::string>& options) {
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v openbox >/dev/null 2>&1 && "
                  "command -v xdotool >/dev/null 2>&1 && command -v wmctrl >/dev/null 2>&1 && "
                  "command -v import >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0) {
    m_failure = "Xvfb, openbox, xdotool, wmctrl, xwininfo or ImageMagick is not installed";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    m_failure = "no pipe";
    return;
  }
  // The server names its free display through the pipe once it accepts clients.
  const int server_end = fds[1];
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> command = {"Xvfb", "-displayfd", std::to_string(server_end)};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), {"-nolisten", "tcp", "-noreset"});
  m_xvfb = Spawn(command, {}, -1);
  close(server_end);
  std::string number;
  const auto end = Clock::now() + Patient(milliseconds(15000));
  while (Clock::now() < end && number.find('\n') == std::string::npos) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(fds[0]);
  number = Trim(number);
  if (m_xvfb < 0 || number.empty()) {
    m_failure = "Xvfb did not start";
    KillAndReap(m_xvfb);
    m_xvfb = -1;
    return;
  }
  m_display = ":" + number;
  if (!StartWindowManager()) m_failure = "openbox did not start on " + m_display;
}

bool XServer::WindowManagerAnswers() const {
  const auto end = Clock::now() + Patient(milliseconds(10000));
  while (Clock::now() < end) {
    if (RunCommand({"wmctrl", "-m"}, {{"DISPLAY", m_display}}, Patient(milliseconds(2000))).status == 0) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

bool XServer::StartWindowManager() {
  m_openbox = Spawn({"openbox", "--sm-disable"}, {{"DISPLAY", m_display}}, -1);
  return m_openbox > 0 && WindowManagerAnswers();
}

void XServer::KillWindowManager() {
  KillAndReap(m_openbox);
  m_openbox = -1;
}

void XServer::StopWindowManager() {
  if (m_openbox > 0) kill(m_openbox, SIGSTOP);
}

void XServer::ContinueWindowManager() {
  if (m_openbox > 0) kill(m_openbox, SIGCONT);
}

bool XServer::ReplaceWindowManager() {
  const pid_t replaced = m_openbox;
  m_openbox = Spawn({"openbox", "--sm-disable", "--replace"}, {{"DISPLAY", m_display}}, -1);
  // The one replaced ends once the new one has taken the screen over.
  bool ended = false;
  const auto end = Clock::now() + Patient(milliseconds(10000));
  while (!ended && Clock::now() < end) {
    ended = waitpid(replaced, nullptr, WNOHANG) == replaced;
    if (!ended) std::this_thread::sleep_for(milliseconds(20));
  }
  if (!ended) KillAndReap(replaced);
  return ended && m_openbox > 0 && WindowManagerAnswers();
}

std::string XServer::ServeDesktopSettings(const std::string& settings) {
  if (!m_failure.empty()) return m_failure;
  if (std::system("command -v xsettingsd >/dev/null 2>&1") != 0) return "xsettingsd is not installed";
  char pattern[] = "/tmp/halvex-xsettings-XXXXXX";
  const int file = mkstemp(pattern);
  if (file < 0) return "no file for the settings";
  close(file);
  std::ofstream(pattern) << settings;
  m_settings = Spawn({"xsettingsd", "-c", pattern}, {{"DISPLAY", m_display}}, -1);
  // Served once the daemon owns the screen's settings selection.
  bool served = false;
  const auto end = Clock::now() + Patient(milliseconds(10000));
  while (!served && m_settings > 0 && Clock::now() < end) {
    if (Display* d = XOpenDisplay(m_display.c_str())) {
      served = XGetSelectionOwner(d, XInternAtom(d, "_XSETTINGS_S0", False)) != 0;
      XCloseDisplay(d);
    }
    if (!served) std::this_thread::sleep_for(milliseconds(20));
  }
  // Read at its start.
  std::error_code ignored;
  fs::remove(pattern, ignored);
  if (served) return {};
  return "xsettingsd did not serve the settings on " + m_display;
}

XServer::~XServer() {
  KillAndReap(m_settings);
  KillAndReap(m_openbox);
  KillAndReap(m_xvfb);
  if (m_heldName >= 0) close(m_heldName);
}

namespace {
// The display's socket in the abstract namespace: the client library tries
// it first, and a starting server takes the lowest number whose name is free.
std::string AbstractSocketName(const std::string& display) { return "@/tmp/.X11-unix/X" + display.substr(1); }

// The server's own listening socket on that name, as a descriptor of this
// process; -1 where the system does not hand it over.
int TakeListeningSocket(pid_t server, const std::string& display) {
  std::ifstream table("/proc/net/unix");
  std::string line, inode;
  while (inode.empty() && std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field[8];
    for (std::string& f : field) fields >> f;
    // The connections it accepted bear the name too; it listens on one.
    constexpr const char* kListening = "00010000";
    if (field[7] == AbstractSocketName(display) && field[3] == kListening) inode = field[6];
  }
  if (inode.empty()) return -1;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(server) + "/fd", ec)) {
    char target[64];
    const ssize_t length = readlink(entry.path().c_str(), target, sizeof target);
    if (length <= 0 || std::string(target, size_t(length)) != "socket:[" + inode + "]") continue;
    const int server_fd = std::atoi(entry.path().filename().c_str());
    const int process = int(syscall(SYS_pidfd_open, server, 0));
    if (process < 0) return -1;
    const int taken = int(syscall(SYS_pidfd_getfd, process, server_fd, 0));  // close-on-exec
    close(process);
    return taken;
  }
  return -1;
}
}  // namespace

void XServer::Kill() {
  // The display's number stays taken until this object goes. A program on
  // its way to the display (started just before) would otherwise find the
  // server that another test started next, which is handed the lowest free
  // number: it would run there, never told of the loss, and its window would
  // cover that test's. The server's listening socket is kept, shut so that
  // it refuses; where the system does not hand it over, the name is bound
  // anew at once after the server's end.
  if (m_xvfb > 0 && m_heldName < 0) {
    m_heldName = TakeListeningSocket(m_xvfb, m_display);
    if (m_heldName >= 0) shutdown(m_heldName, SHUT_RDWR);
  }
  KillAndReap(m_xvfb);
  m_xvfb = -1;
  if (m_heldName < 0 && !m_display.empty()) {
    m_heldName = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = AbstractSocketName(m_display);
    std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    if (m_heldName >= 0 && bind(m_heldName, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      close(m_heldName);
      m_heldName = -1;
    }
  }
}

// ---------------------------------------------------------------- session

HalvexSession::HalvexSession(const XServer& server) : m_server(server) {
  char pattern[] = "/tmp/halvex-gui-XXXXXX";
  m_root = mkdtemp(pattern) != nullptr ? pattern : "/tmp/halvex-gui";
  m_home = m_root + "/home";
  for (const char* folder : {"/.config", "/.local/share", "/.cache", "/Pictures", "/Desktop", "/bin"}) {
    fs::create_directories(m_home + folder);
  }
  std::ofstream(m_home + "/.config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
  // Mesa's software OpenGL compiles the program's shaders at each start, a
  // tenth of the processor time the window tests take: the tests of a build
  // share what it compiled, as a person's later starts do. The folder stays
  // where the program looks for it, so that a test can put another disk there.
  const std::string shaders = std::string(HALVEX_BINARY_DIR) + "/tests/window-test-shaders";
  std::error_code ignored;
  fs::create_directories(shaders, ignored);
  fs::create_directory_symlink(shaders, m_home + "/.cache/mesa_shader_cache", ignored);
  // The desktop's opener only records what it was asked to open.
  const std::string opener = m_home + "/bin/xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$HOME/xdg-open.log\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  m_env = {{"DISPLAY", server.display()},
           {"HOME", m_home},
           {"XDG_CONFIG_HOME", m_home + "/.config"},
           {"XDG_DATA_HOME", m_home + "/.local/share"},
           {"XDG_CACHE_HOME", m_home + "/.cache"},
           {"XDG_RUNTIME_DIR", m_root},
           {"PATH", m_home + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")},
           {"LC_ALL", "C.UTF-8"},
           // A ThreadSanitizer build of the program writes its reports here.
           // Its close ends the process once a bounded wait for the render
           // thread is over, which a slow build can leave with a thread not
           // yet joined: threads left at the end are no race.
           {"TSAN_OPTIONS", "log_path=" + m_root + "/tsan exitcode=0 report_thread_leaks=0 suppressions=" +
                                std::string(HALVEX_SOURCE_DIR) + "/tests/raw_converter/tsan.supp"},
           // An AddressSanitizer build writes its reports, and LeakSanitizer's
           // at the close, here; UndefinedBehaviorSanitizer's go to the log.
           // Each ends the program with a failure status. The runtime's
           // tracking of loaded libraries' thread-local blocks is off: one
           // that the allocator placed 16 bytes past a page is taken for an
           // old C library's, the allocator's own header is read as its
           // bounds, and the leak check at the close dies scanning from a
           // small number (now and then, where the toolkit's libraries'
           // blocks land). Those blocks are heap memory reached from each
           // thread's own block, which is still scanned: nothing held only
           // there is reported, and a lost block still is.
           {"ASAN_OPTIONS", "log_path=" + m_root + "/asan detect_leaks=1 intercept_tls_get_addr=0"},
           {"LSAN_OPTIONS",
            "suppressions=" + std::string(HALVEX_SOURCE_DIR) + "/tests/raw_converter/lsan.supp print_suppressions=0"},
           {"UBSAN_OPTIONS", "print_stacktrace=1 halt_on_error=1"},
           {"NO_AT_BRIDGE", "1"},
           {"GTK_A11Y", "none"}};
}

HalvexSession::~HalvexSession() {
  if (m_pid > 0 && !m_status) KillAndReap(m_pid);
  // Whatever the test looked at, a sanitizer build's report fails it.
  if (const std::string reports = SanitizerReports(); !reports.empty())
    ADD_FAILURE() << "the program's sanitizer reported:\n" << reports;
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

std::string HalvexSession::config_file() const { return m_home + "/.config/Quillan Halvex/Quillan Halvex.conf"; }

bool HalvexSession::Start(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv = {HalvexExecutable()};
  argv.insert(argv.end(), args.begin(), args.end());
  const int log = open((m_root + "/halvex.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  m_finalGuiThreadWaits.reset();
  m_pid = Spawn(argv, m_env, log, folder);
  if (log >= 0) close(log);
  return m_pid > 0;
}

namespace {
std::optional<long> VoluntarySwitchesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  return std::nullopt;
}
}  // namespace

std::optional<long> HalvexSession::GuiThreadWaits() {
  if (m_pid <= 0) return std::nullopt;
  return Running() ? VoluntarySwitchesOf(m_pid) : m_finalGuiThreadWaits;
}

bool HalvexSession::Running() {
  if (m_pid <= 0 || m_status) return false;
  // An ended run's count is read before it is reaped, while the system still
  // keeps its first thread.
  siginfo_t ended{};
  if (waitid(P_PID, id_t(m_pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != m_pid) return true;
  m_finalGuiThreadWaits = VoluntarySwitchesOf(m_pid);
  int status = 0;
  if (waitpid(m_pid, &status, 0) != m_pid) return true;
  m_waitStatus = status;
  m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::string HalvexSession::EndReport() {
  std::string how;
  if (m_pid <= 0) {
    how = "the program was not started";
  } else if (Running()) {
    how = "the program is still running";
  } else if (WIFSIGNALED(m_waitStatus)) {
    const int signal_number = WTERMSIG(m_waitStatus);
    const char* abbreviation = sigabbrev_np(signal_number);
    how = "the program was killed by " +
          (abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal_number)) +
          " (" + strsignal(signal_number) + ")" + (WCOREDUMP(m_waitStatus) ? ", core dumped" : "");
  } else {
    how = "the program exited with status " + std::to_string(WEXITSTATUS(m_waitStatus));
  }
  const std::string reports = SanitizerReportFiles();
  return how + "\n--- the program's log ---\n" + Log() +
         (reports.empty() ? "" : "\n--- the program's sanitizer reports ---\n" + reports);
}

void HalvexSession::ExpectRunning() {
  if (!Running()) throw ProgramEnded(EndReport());
}

std::optional<int> HalvexSession::WaitExit(milliseconds timeout) {
  const auto end = Clock::now() + Patient(timeout);
  while (Running()) {
    if (Clock::now() >= end) return std::nullopt;
    Pause(milliseconds(10));
  }
  return m_status;
}

void HalvexSession::Signal(int signal_number) {
  if (m_pid > 0 && !m_status) kill(m_pid, signal_number);
}

CommandResult HalvexSession::Tool(const std::vector<std::string>& argv, milliseconds timeout) {
  return RunCommand(argv, m_env, Patient(timeout));
}

namespace {
struct ListedWindow {
  unsigned long id;
  std::string title;      // as a person reads it
  std::string set_title;  // as the program set it
};

// Without the marks that only steer the direction of the text (U+200E,
// U+2068, U+2069): they show as nothing.
std::string Readable(std::string title) {
  for (const char* mark : {"\u200E", "\u2068", "\u2069"}) {
    for (size_t at = title.find(mark); at != std::string::npos; at = title.find(mark, at)) {
      title.erase(at, std::strlen(mark));
    }
  }
  return title;
}

std::vector<ListedWindow> ListWindows(HalvexSession& session) {
  std::vector<ListedWindow> windows;
  if (session.server().xwayland()) {
    for (const auto& [id, title] : ManagedWindows(session.server().display()))
      windows.push_back({id, Readable(title), title});
    return windows;
  }
  // A window destroyed while wmctrl reads it ends wmctrl with an X error
  // and half a list: such a list is read again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const CommandResult listed = session.Tool({"wmctrl", "-l"});
    windows.clear();
    bool whole = listed.status == 0;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
      if (Trim(line).empty()) continue;
      // "0x01200007  0 host Title words"
      std::istringstream fields(line);
      std::string id, desktop, host;
      if (!(fields >> id >> desktop >> host) || id.rfind("0x", 0) != 0) {
        whole = false;
        continue;
      }
      std::string title;
      std::getline(fields, title);
      windows.push_back({std::strtoul(id.c_str(), nullptr, 16), Readable(Trim(title)), Trim(title)});
    }
    if (whole) break;
    HalvexSession::Pause(milliseconds(20));
  }
  return windows;
}
}  // namespace

unsigned long HalvexSession::FindWindow(const std::string& title) {
  for (const ListedWindow& w : ListWindows(*this)) {
    if (w.title == title) return w.id;
  }
  return 0;
}

unsigned long HalvexSession::WaitForWindow(const std::string& title, milliseconds timeout) {
  unsigned long id = 0;
  Until(timeout, [&] { return (id = FindWindow(title)) != 0; });
  return id;
}

namespace {
bool IsMainTitle(const std::string& title) {
  const std::string product = kProductTitle;
  return title.size() >= product.size() && title.compare(title.size() - product.size(), product.size(), product) == 0;
}
}  // namespace

std::string HalvexSession::MainTitle() {
  for (const ListedWindow& w : ListWindows(*this)) {
    if (IsMainTitle(w.title)) return w.title;
  }
  return {};
}

std::string HalvexSession::MainTitleAsSet() {
  for (const ListedWindow& w : ListWindows(*this)) {
    if (IsMainTitle(w.title)) return w.set_title;
  }
  return {};
}

unsigned long HalvexSession::MainWindow() {
  for (const ListedWindow& w : ListWindows(*this)) {
    if (IsMainTitle(w.title)) return w.id;
  }
  return 0;
}

bool HalvexSession::WaitForTitle(const std::string& title, milliseconds timeout) {
  return Until(timeout, [&] { return MainTitle() == title; });
}

std::optional<WindowGeometry> HalvexSession::Geometry(unsigned long window) {
  // xwininfo reports the absolute place of a window inside its frame.
  const CommandResult r = Tool({"xwininfo", "-id", std::to_string(window)});
  if (r.status != 0) return std::nullopt;
  WindowGeometry g;
  std::istringstream lines(r.output);
  std::string line;
  auto value_after = [](const std::string& text, const char* label, int* out) {
    const size_t at = text.find(label);
    if (at != std::string::npos) *out = std::atoi(text.c_str() + at + std::strlen(label));
  };
  while (std::getline(lines, line)) {
    value_after(line, "Absolute upper-left X:", &g.x);
    value_after(line, "Absolute upper-left Y:", &g.y);
    value_after(line, "Width:", &g.width);
    value_after(line, "Height:", &g.height);
  }
  return g;
}

namespace {
// The children of a window (0: of the screen's root) that are shown, with
// what the server says of each. The toolkits' own helper windows, a pixel
// or two, are left out; a window that went away meanwhile has none.
std::vector<std::pair<Window, XWindowAttributes>> ShownChildren(const std::string& display, unsigned long window) {
  std::vector<std::pair<Window, XWindowAttributes>> shown;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return shown;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, window != 0 ? static_cast<Window>(window) : DefaultRootWindow(d), &root, &parent, &children,
                 &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable && a.width > 2 && a.height > 2)
        shown.emplace_back(children[i], a);
    }
    if (children != nullptr) XFree(children);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return shown;
}
}  // namespace

std::vector<WindowGeometry> HalvexSession::ShownPanes(unsigned long window) {
  std::vector<WindowGeometry> panes;
  for (const auto& [child, a] : ShownChildren(m_server.display(), window))
    panes.push_back({a.x, a.y, a.width, a.height});
  std::sort(panes.begin(), panes.end(), [](const WindowGeometry& a, const WindowGeometry& b) {
    return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
  });
  return panes;
}

std::vector<unsigned long> HalvexSession::ShownPopups() {
  // A popup is a window of the screen that the window manager does not frame.
  std::vector<unsigned long> popups;
  for (const auto& [child, a] : ShownChildren(m_server.display(), 0))
    if (a.override_redirect) popups.push_back(child);
  return popups;
}

std::vector<unsigned long> HalvexSession::PopupsSince(const std::vector<unsigned long>& before) {
  std::vector<unsigned long> popups = ShownPopups();
  std::erase_if(popups,
                [&](unsigned long popup) { return std::find(before.begin(), before.end(), popup) != before.end(); });
  return popups;
}

bool HalvexSession::WaitUntilHidden(const std::vector<unsigned long>& popups, milliseconds timeout) {
  // The grab a popup holds ends with its showing: the server releases a
  // grab whose window is no longer viewable.
  return Until(timeout, [&] {
    const std::vector<unsigned long> shown = ShownPopups();
    return std::none_of(popups.begin(), popups.end(), [&](unsigned long popup) {
      return std::find(shown.begin(), shown.end(), popup) != shown.end();
    });
  });
}

bool HalvexSession::WaitForActive(unsigned long window, milliseconds timeout) {
  return Until(timeout, [&] {
    return std::strtoul(Tool({"xdotool", "getactivewindow"}).output.c_str(), nullptr, 10) == window;
  });
}

void HalvexSession::WaitUntilItTakesKeys(unsigned long window) {
  std::string target = window != 0 ? std::to_string(window) : Tool({"xdotool", "getactivewindow"}).output;
  target.erase(std::remove(target.begin(), target.end(), '\n'), target.end());
  const auto end = Clock::now() + Patient(milliseconds(10000));
  while (!target.empty() && Clock::now() < end &&
         Tool({"xprop", "-id", target, "_HALVEX_TAKES_KEYS"}).output.find("= 0") != std::string::npos)
    Pause(milliseconds(50));
}

void HalvexSession::Key(unsigned long window, const std::string& keys) {
  if (window != 0) Tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
  WaitUntilItTakesKeys(window);
  Tool({"xdotool", "key", "--clearmodifiers", keys});
}

void HalvexSession::CloseByWindowManager(unsigned long window) {
  if (m_server.xwayland()) return AskToClose(m_server.display(), window);
  Tool({"wmctrl", "-i", "-c", std::to_string(window)});
}

std::optional<int> HalvexSession::CloseAndWaitExit(unsigned long window, milliseconds timeout) {
  CloseByWindowManager(window);
  return WaitExit(timeout);
}

unsigned long HalvexSession::WaitForMainWindow(milliseconds timeout) {
  unsigned long window = 0;
  Until(timeout, [&] { return (window = MainWindow()) != 0; });
  return window;
}

void HalvexSession::ResizeWindow(unsigned long window, int width, int height) {
  Tool({"xdotool", "windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
}

bool HalvexSession::SizeWindow(unsigned long window, int width, int height) {
  // The program gives its window its own size as it starts, which undoes a
  // size asked for before it, later on a busy machine: the size is asked
  // for again until the window has the width. (The window manager may keep
  // the window lower than asked, to fit the screen with its title bar.)
  auto ask = Clock::now();
  return Until(milliseconds(10000), [&] {
    if (Clock::now() >= ask) {
      ResizeWindow(window, width, height);
      ask = Clock::now() + milliseconds(2000);
    }
    const auto g = Geometry(window);
    return g && g->width == width;
  });
}

std::optional<Screenshot> HalvexSession::Capture(unsigned long window) {
  const std::string path = m_root + "/shot.ppm";
  const auto geometry = Geometry(window);
  if (!geometry || geometry->width <= 0 || geometry->height <= 0) return std::nullopt;
  // The screen as shown, cut to the window: OpenGL windows are read as they
  // appear. XWayland's screen holds no picture: there the window is read.
  const std::string crop = std::to_string(geometry->width) + "x" + std::to_string(geometry->height) + "+" +
                           std::to_string(geometry->x) + "+" + std::to_string(geometry->y);
  std::vector<std::string> argv = {"import", "-display", m_server.display(), "-window"};
  if (m_server.xwayland()) {
    argv.push_back(std::to_string(window));
  } else {
    argv.insert(argv.end(), {"root", "-crop", crop, "+repage"});
  }
  argv.insert(argv.end(), {"-depth", "8", "ppm:" + path});
  if (Tool(argv, milliseconds(10000)).status != 0) return std::nullopt;
  return ReadPpm(path);
}

bool HalvexSession::DropFileOn(unsigned long window, const std::string& path, std::string* error) {
  const auto g = Geometry(window);
  if (!g) {
    *error = "no such window";
    return false;
  }
  // A drop that arrives while the window swaps its start page for the image
  // view can find no target yet: a person would drop again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (DropFile(m_server.display(), window, g->x + g->width / 3, g->y + g->height / 3, path, error)) return true;
    ExpectRunning();
    Pause(milliseconds(1000));
  }
  return false;
}

namespace {
// The text of the X selection PRIMARY; empty when it has no owner or gives
// no text within the timeout.
std::string PrimarySelection(const std::string& display, milliseconds timeout) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return {};
  const Window requestor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "HALVEX_TEST_SELECTION", False);
  std::string text;
  if (XGetSelectionOwner(d, XA_PRIMARY) != None) {
    XConvertSelection(d, XA_PRIMARY, utf8, property, requestor, CurrentTime);
    XFlush(d);
    const auto end = Clock::now() + timeout;
    XEvent event;
    bool answered = false;
    while (!answered && Clock::now() < end) {
      if (XCheckTypedWindowEvent(d, requestor, SelectionNotify, &event)) {
        answered = true;
      } else {
        std::this_thread::sleep_for(milliseconds(10));
      }
    }
    if (answered && event.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, requestor, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &items, &left,
                             &data) == Success &&
          data != nullptr) {
        if (format == 8) text.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
      }
    }
  }
  XDestroyWindow(d, requestor);
  XCloseDisplay(d);
  return text;
}

// Takes PRIMARY from whoever holds it and lets it go: what it shows next was
// selected after this.
void ForgetPrimarySelection(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XA_PRIMARY, owner, CurrentTime);
  XDestroyWindow(d, owner);
  XSync(d, False);
  XCloseDisplay(d);
}
}  // namespace

std::string HalvexSession::MessageText(unsigned long box, milliseconds timeout) {
  ForgetPrimarySelection(m_server.display());
  // Tab moves from the box's button into its text; a box whose text does not
  // take the keys at once gets another Tab.
  std::string text;
  Until(
      timeout,
      [&] {
        Key(box, "Tab");
        text = PrimarySelection(m_server.display(), milliseconds(1000));
        return !text.empty();
      },
      milliseconds(100));
  return text;
}

std::string HalvexSession::SanitizerReportFiles() const {
  std::string reports;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(m_root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tsan.") || name.starts_with("asan.")) reports += ReadFile(entry.path().string());
  }
  return reports;
}

std::string HalvexSession::SanitizerReports() const {
  // UndefinedBehaviorSanitizer's report, which ends the program, is the end
  // of its log from the report's first line on.
  const std::string log = Log();
  const size_t at = log.find(": runtime error: ");
  if (at == std::string::npos) return SanitizerReportFiles();
  const size_t line = log.rfind('\n', at);
  return SanitizerReportFiles() + log.substr(line == std::string::npos ? 0 : line + 1);
}

void HalvexSession::Drag(unsigned long window, int x0, int y0, int x1, int y1) {
  const auto g = Geometry(window);
  if (!g) return;
  const auto at = [&](int x, int y) {
    return std::vector<std::string>{std::to_string(g->x + x), std::to_string(g->y + y)};
  };
  // A hand's pace between the press, the moves and the release: they come in
  // one xdotool run, with nothing between them the harness could wait for
  // that is common to every drag (a slider, a crop frame, a tab).
  std::vector<std::string> argv = {"xdotool", "mousemove"};
  for (const auto& w : at(x0, y0)) argv.push_back(w);
  for (const char* w : {"mousedown", "1", "sleep", "0.1", "mousemove"}) argv.push_back(w);
  for (const auto& w : at((x0 + x1) / 2, (y0 + y1) / 2)) argv.push_back(w);
  for (const char* w : {"sleep", "0.1", "mousemove"}) argv.push_back(w);
  for (const auto& w : at(x1, y1)) argv.push_back(w);
  for (const char* w : {"sleep", "0.1", "mouseup", "1"}) argv.push_back(w);
  Tool(argv);
}

void HalvexSession::Wheel(unsigned long window, int x, int y, int notches) {
  const auto g = Geometry(window);
  if (!g) return;
  Tool({"xdotool", "mousemove", std::to_string(g->x + x), std::to_string(g->y + y), "click", "--repeat",
        std::to_string(std::abs(notches)), notches > 0 ? "4" : "5"});
}

bool HalvexSession::StartAgain(const std::vector<std::string>& args, const std::string& folder) {
  if (Running()) return false;
  m_status.reset();
  return Start(args, folder);
}

std::string HalvexSession::Log() const { return ReadFile(m_root + "/halvex.log"); }
std::string HalvexSession::XdgOpenLog() const { return ReadFile(m_home + "/xdg-open.log"); }

void HalvexSession::Pause(milliseconds duration) { std::this_thread::sleep_for(duration); }

void HalvexSession::LetRun(milliseconds duration) {
  const auto start = Clock::now();
  const std::optional<long> first = GuiThreadWaits();
  const long turns = duration / milliseconds(16);
  Until(
      duration,
      [&] {
        if (Clock::now() - start < duration) return false;
        const std::optional<long> now = GuiThreadWaits();
        return !first || !now || *now - *first >= turns;
      },
      milliseconds(20));
  ExpectRunning();
}

std::optional<TreeRow> SelectedRow(const Screenshot& shot) {
  // The selected row's band behind its label.
  const Rgb selection{0x35, 0x84, 0xE4};
  const int left = shot.width - kSideColumn;
  long xs = 0, n = 0;
  int top = -1, bottom = -1;
  // The label's letters break the band's colour, so a row of the band is one
  // with a good share of it, and the band ends a row's height below its top.
  for (int y = 24; y < shot.height - kStripHeight && (top < 0 || y < top + 30); ++y) {
    int count = 0;
    long row_xs = 0;
    for (int x = left; x < shot.width; ++x) {
      const Rgb p = shot.At(x, y);
      if (std::abs(p.r - selection.r) < 16 && std::abs(p.g - selection.g) < 16 && std::abs(p.b - selection.b) < 16) {
        ++count;
        row_xs += x;
      }
    }
    if (count < 20) continue;
    if (top < 0) top = y;
    bottom = y;
    xs += row_xs;
    n += count;
  }
  if (top < 0) return std::nullopt;
  return TreeRow{int(xs / n), (top + bottom) / 2, top, bottom};
}

bool ShowAdjustmentsTab(HalvexSession& session, unsigned long window, int scale) {
  const int s = scale;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto g = session.Geometry(window);
    if (!g) return false;
    const int left = g->width - kSideColumn * s;
    // The slider tracks end in red.
    const auto sliders = [&](const Screenshot& shot) {
      return shot.ShareNear(left + 190 * s, 90 * s, left + 219 * s, 180 * s, Rgb{230, 0, 0}, 60) > 0.02;
    };
    if (auto shot = session.Capture(window); shot && sliders(*shot)) return true;
    session.Tool(
        {"xdotool", "mousemove", std::to_string(g->x + left + 85 * s), std::to_string(g->y + 8 * s), "click", "1"});
    if (session.WaitForScreen(window, milliseconds(2000), sliders)) return true;
  }
  return false;
}

bool WaitUntilGone(HalvexSession& session, const std::string& title, milliseconds timeout) {
  return session.Until(
      timeout, [&] { return session.FindWindow(title) == 0; }, milliseconds(100));
}

bool EditBrightness(HalvexSession& session, unsigned long window, int distance, int scale) {
  const auto g = session.Geometry(window);
  if (!g || !ShowAdjustmentsTab(session, window, scale)) return false;
  const int s = scale;
  const int left = g->width - kSideColumn * s;
  session.Drag(window, left + 158 * s, 97 * s, left + (158 + distance) * s, 97 * s);
  return true;
}

bool EditStoredIn(HalvexSession& session, unsigned long window, const std::string& sidecar, int distance, int scale) {
  const std::string before = StoredBrightness(sidecar);
  const auto whole = [](const Screenshot& s) { return s; };
  session.WaitForStill(window, milliseconds(30000), whole);
  if (!EditBrightness(session, window, distance, scale)) return false;
  session.WaitForStill(window, milliseconds(30000), whole);
  return session.Until(
      milliseconds(30000),
      [&] {
        const std::string now = StoredBrightness(sidecar);
        return !now.empty() && now != before;
      },
      milliseconds(100));
}

std::string CloseFault(HalvexSession& session, unsigned long window) {
  // A loaded two-core machine may still be stopping a load when it closes.
  const auto status = session.CloseAndWaitExit(window, milliseconds(15000));
  if (!status) return "still running 15 s after the window manager closed it\n" + session.Log();
  if (*status != 0) return session.EndReport();
  return "";
}

std::vector<unsigned long> OtherWindows(HalvexSession& session, unsigned long main) {
  std::vector<unsigned long> windows;
  for (const ListedWindow& w : ListWindows(session))
    if (w.id != 0 && w.id != main) windows.push_back(w.id);
  return windows;
}

bool WaitForFileWith(HalvexSession& session, const std::string& path, const std::string& part, milliseconds timeout) {
  return session.Until(
      timeout, [&] { return ReadFile(path).find(part) != std::string::npos; }, milliseconds(100));
}

// ---------------------------------------------------------------- files

std::string HalvexExecutable() {
  // Another build of the program (a ThreadSanitizer one) may be named instead.
  const char* other = std::getenv("HALVEX_GUI_PROGRAM");
  if (other != nullptr && other[0] != 0) return other;
  return std::string(HALVEX_BINARY_DIR) + "/src/raw_converter/halvex";
}
std::string SamplesFolder() { return HALVEX_SAMPLES_DIR; }
bool FileExists(const std::string& path) { return fs::exists(path); }
void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string StoredBrightness(const std::string& sidecar) {
  const std::string text = FileExists(sidecar) ? ReadFile(sidecar) : std::string();
  const size_t at = text.find("<qvx:Brightness>");
  return at == std::string::npos ? std::string() : text.substr(at + 16, text.find('<', at + 16) - at - 16);
}

// ---------------------------------------------------------------- more

std::vector<std::string> PrivateMountLauncher(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> launcher = {"unshare"};
  if (geteuid() != 0) launcher.push_back("--map-root-user");
  for (const char* word : {"--mount", "--propagation", "private", "sh", "-c"}) launcher.push_back(word);
  launcher.push_back(script + " && shift " + std::to_string(arguments.size()) + " && exec \"$@\"");
  launcher.push_back("sh");
  launcher.insert(launcher.end(), arguments.begin(), arguments.end());
  std::vector<std::string> probe = launcher;
  probe.push_back("true");
  if (RunCommand(probe, {}, Patient(milliseconds(10000))).status != 0) return {};
  return launcher;
}

bool HalvexSession::StartThrough(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                                 const std::string& folder) {
  std::vector<std::string> argv = launcher;
  argv.push_back(HalvexExecutable());
  argv.insert(argv.end(), args.begin(), args.end());
  const int log = open((m_root + "/halvex.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  m_finalGuiThreadWaits.reset();
  m_pid = Spawn(argv, m_env, log, folder);
  if (log >= 0) close(log);
  m_status.reset();
  return m_pid > 0;
}

void HalvexSession::TypeText(const std::string& text) {
  if (Display* d = XOpenDisplay(m_server.display().c_str())) {
    int first = 0, last = 0, per_code = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(first), last - first + 1, &per_code);
    std::vector<int> free_codes;
    for (int code = last; code >= first && map != nullptr; --code) {
      bool used = false;
      for (int k = 0; k < per_code; ++k) used = used || map[(code - first) * per_code + k] != NoSymbol;
      if (!used) free_codes.push_back(code);
    }
    if (map != nullptr) XFree(map);
    // Every letter outside ASCII, by its Unicode keysym, on a key of its own.
    const std::wstring letters = [&] {
      std::wstring out;
      for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
        if (cp >= 0x80 && out.find(wchar_t(cp)) == std::wstring::npos) out += wchar_t(cp);
        i += size_t(length);
      }
      return out;
    }();
    for (size_t i = 0; i < letters.size() && i < free_codes.size(); ++i) {
      KeySym symbol = KeySym(0x1000000 + uint32_t(letters[i]));
      XChangeKeyboardMapping(d, free_codes[i], 1, &symbol, 1);
    }
    XSync(d, False);
    XCloseDisplay(d);
  }
  Tool({"xdotool", "type", "--delay", "30", text});
}

std::optional<Screenshot> HalvexSession::QuickCapture(unsigned long window) {
  Display* d = XOpenDisplay(m_server.display().c_str());
  if (d == nullptr) return std::nullopt;
  // Errors of a window that went away meanwhile are answers, not failures.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<Screenshot> shot;
  XWindowAttributes attributes;
  int x = 0, y = 0;
  Window child = 0;
  const Window root = DefaultRootWindow(d);
  if (XGetWindowAttributes(d, static_cast<Window>(window), &attributes) != 0 &&
      XTranslateCoordinates(d, static_cast<Window>(window), root, 0, 0, &x, &y, &child) != 0) {
    // The screen as shown, cut to the window and to the screen.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(x + attributes.width, DisplayWidth(d, DefaultScreen(d)));
    const int y1 = std::min(y + attributes.height, DisplayHeight(d, DefaultScreen(d)));
    if (x1 > x0 && y1 > y0) {
      if (XImage* image = XGetImage(d, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap)) {
        struct Channel {
          int shift = 0;
          unsigned long mask = 0;
        };
        auto channel_of = [](unsigned long mask) {
          Channel c;
          while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++c.shift;
          c.mask = mask;
          return c;
        };
        const Channel red = channel_of(image->red_mask), green = channel_of(image->green_mask),
                      blue = channel_of(image->blue_mask);
        auto value = [](unsigned long pixel, const Channel& c) {
          return c.mask == 0 ? uint8_t(0) : uint8_t(((pixel >> c.shift) & c.mask) * 255 / c.mask);
        };
        Screenshot s;
        s.width = x1 - x0;
        s.height = y1 - y0;
        s.pixels.resize(static_cast<size_t>(s.width) * s.height * 3);
        // 32-bit pixels in the machine's order are read directly; anything
        // else pixel by pixel.
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (int row = 0; row < s.height; ++row) {
          const auto* line =
              reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(row) * image->bytes_per_line);
          uint8_t* out = &s.pixels[static_cast<size_t>(row) * s.width * 3];
          for (int column = 0; column < s.width; ++column, out += 3) {
            const unsigned long pixel = direct ? line[column] : XGetPixel(image, column, row);
            out[0] = value(pixel, red);
            out[1] = value(pixel, green);
            out[2] = value(pixel, blue);
          }
        }
        XDestroyImage(image);
        shot = std::move(s);
      }
    }
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return shot;
}

}  // namespace halvex::gui_test
