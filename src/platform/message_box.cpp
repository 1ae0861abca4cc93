/*
 * Passes a message to the installed handler or, without one, to stderr; one mutex guards the
 * handler for both functions.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace halvex::platform {

namespace {
std::mutex g_lock;
MessageBoxHandler& handler() {
  static MessageBoxHandler h;
  return h;
}
}  // namespace

void show_message_box(const std::string& text, const std::string& caption) {
  MessageBoxHandler h;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Copied so that the call runs with the lock released: a handler may then install another
    // without deadlock.
    h = handler();
  }
  if (h) {
    h(text, caption);
  } else {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  }
}

MessageBoxHandler set_message_box_handler(MessageBoxHandler h) {
  std::lock_guard<std::mutex> guard(g_lock);
  return std::exchange(handler(), std::move(h));
}

}  // namespace halvex::platform
