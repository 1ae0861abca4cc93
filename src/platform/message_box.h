// Message boxes of the host toolkit. The decoder and the engine report
// through this hook; the application installs the toolkit's dialog, and
// without one the text goes to the standard error stream.
#pragma once

#include <functional>
#include <string>

namespace halvex::platform {

using MessageBoxHandler = std::function<void(const std::string& text, const std::string& caption)>;

void show_message_box(const std::string& text, const std::string& caption);
// Installs a handler and returns the previous one.
MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);

}  // namespace halvex::platform
