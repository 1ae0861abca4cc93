/*
 * Keeps the text as an immutable string behind a shared pointer; the mutex covers only swapping or
 * copying that pointer.
 */
#include "core/current_extension.h"

#include <memory>
#include <mutex>

namespace halvex {

namespace {
std::mutex g_lock;
// Call only with g_lock held.
std::shared_ptr<const std::string>& stored() {
  static std::shared_ptr<const std::string> value = std::make_shared<const std::string>();
  return value;
}
std::shared_ptr<const std::string> snapshot() {
  std::lock_guard<std::mutex> guard(g_lock);
  return stored();
}
}  // namespace

void set_current_extension(const std::string& extension) {
  auto fresh = std::make_shared<const std::string>(extension);
  std::lock_guard<std::mutex> guard(g_lock);
  stored() = std::move(fresh);
}

// The temporary snapshot keeps its string alive until the copy is made, even if a writer swaps
// meanwhile.
std::string current_extension() { return *snapshot(); }

bool current_extension_is(const char* extension) { return *snapshot() == extension; }

}  // namespace halvex
