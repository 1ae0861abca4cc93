/*
 * Plays the source side of a drag on one X connection. DropFile finds the window that takes drops,
 * owns the selection through an unmapped source window, announces the file and its point, and then
 * answers events until the target reports the end. The messages must keep their order: enter,
 * position, an accepting status from the target, then the drop. The target fetches the file's URI
 * by a selection request along the way.
 */
#include "raw_converter/xdnd_drop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace halvex::gui_test {

namespace {

using Clock = std::chrono::steady_clock;

struct Atoms {
  Atom aware, enter, position, status, drop, finished, selection, copy, uri_list;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)) {}
};

void SendMessage(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

// The window below the top-level one that announces XDND (the toolkit's own).
Window AwareWindow(Display* d, Window window, Atom aware, int depth = 0) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    XFree(data);
    return window;
  }
  // The given window has depth 0, so windows down to four levels below it are tested.
  if (depth > 3) return None;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = None;
  if (XQueryTree(d, window, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && found == None; ++i) found = AwareWindow(d, children[i], aware, depth + 1);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

bool DropFile(const std::string& display_name, unsigned long target_window, int root_x, int root_y,
              const std::string& path, std::string* error) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) {
    *error = "cannot open the display";
    return false;
  }
  const Atoms atoms(d);
  const Window target = AwareWindow(d, target_window, atoms.aware);
  if (target == None) {
    XCloseDisplay(d);
    *error = "the window takes no drops";
    return false;
  }
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // Owned before the first message, as the target may ask for the data as soon as it hears of the
  // drag.
  XSetSelectionOwner(d, atoms.selection, source, CurrentTime);
  // A text/uri-list ends each line with CR LF. The path is put in unescaped, so it must be
  // absolute and hold nothing that a URI would have to escape.
  const std::string uri = "file://" + path + "\r\n";

  // The top byte carries protocol version 5; the low bit is clear because the types fit into the
  // message itself.
  SendMessage(d, target, atoms.enter, static_cast<long>(source), 5L << 24, static_cast<long>(atoms.uri_list), 0, 0);
  // x goes into the upper and y into the lower 16 bits: 300, 200 gives 300 * 65536 + 200 =
  // 19661000.
  const long point = (static_cast<long>(root_x) << 16) | (root_y & 0xFFFF);
  SendMessage(d, target, atoms.position, static_cast<long>(source), 0, point, CurrentTime,
              static_cast<long>(atoms.copy));

  bool dropped = false;
  bool finished = false;
  // Long enough for a loaded machine; the wait ends at the finish.
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!finished && Clock::now() < end) {
    if (XPending(d) == 0) {
      pollfd p = {ConnectionNumber(d), POLLIN, 0};
      // A short wait instead of a blocking XNextEvent, so the deadline is looked at even if no
      // event comes.
      poll(&p, 1, 50);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    // A target may send more than one status; the drop goes out only once.
    if (e.type == ClientMessage && e.xclient.message_type == atoms.status && !dropped) {
      if ((e.xclient.data.l[1] & 1) == 0) {
        *error = "the window refused the file";
        break;
      }
      SendMessage(d, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (e.type == SelectionRequest) {
      XSelectionEvent reply = {};
      reply.type = SelectionNotify;
      reply.display = d;
      reply.requestor = e.xselectionrequest.requestor;
      reply.selection = e.xselectionrequest.selection;
      reply.target = e.xselectionrequest.target;
      reply.time = e.xselectionrequest.time;
      // None tells the requestor that it gets no data; it stays so for any type but text/uri-list.
      reply.property = None;
      if (e.xselectionrequest.target == atoms.uri_list) {
        XChangeProperty(d, reply.requestor, e.xselectionrequest.property, atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
        reply.property = e.xselectionrequest.property;
      }
      XSendEvent(d, reply.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished) {
      finished = true;
    }
  }
  // A reason already set is kept, so the caller has to pass an empty string to get this one.
  if (!finished && error->empty()) *error = dropped ? "the drop was not finished" : "the window did not answer";
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  return finished;
}

}  // namespace halvex::gui_test
