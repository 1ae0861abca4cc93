#include "core/current_extension.h"

#include <memory>
#include <mutex>

namespace halvex {

namespace {
std::mutex g_lock;
std::shared_ptr<const std::wstring>& stored() {
  static std::shared_ptr<const std::wstring> value = std::make_shared<const std::wstring>();
  return value;
}
std::shared_ptr<const std::wstring> snapshot() {
  std::lock_guard<std::mutex> guard(g_lock);
  return stored();
}
}  // namespace

void set_current_extension(const std::wstring& extension) {
  auto fresh = std::make_shared<const std::wstring>(extension);
  std::lock_guard<std::mutex> guard(g_lock);
  stored() = std::move(fresh);
}

std::wstring current_extension() { return *snapshot(); }

bool current_extension_is(const wchar_t* extension) { return *snapshot() == extension; }

}  // namespace halvex
