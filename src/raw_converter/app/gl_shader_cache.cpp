#include "raw_converter/app/gl_shader_cache.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/file_names.h"

namespace halvex {

namespace {

// The variable, or its older name; null when neither is set.
const char* EitherOf(const EnvironmentVariable& variable, const char* name, const char* older_name) {
  const char* value = variable(name);
  return value != nullptr ? value : variable(older_name);
}

// The home folder of the account the process runs as (the driver's choice,
// not $HOME); empty when the account has none.
std::string AccountHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

std::filesystem::path ShaderCacheFolder(const EnvironmentVariable& variable, const std::string& account_home) {
  std::filesystem::path folder;
  if (const char* chosen = EitherOf(variable, "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR")) {
    folder = chosen;
  } else if (const char* cache = variable("XDG_CACHE_HOME")) {
    folder = cache;
  } else {
    folder = std::filesystem::path(account_home) / ".cache";
  }
  return folder / "mesa_shader_cache";
}

uint64_t ShaderCacheLimit(const EnvironmentVariable& variable) {
  const char* text = EitherOf(variable, "MESA_SHADER_CACHE_MAX_SIZE", "MESA_GLSL_CACHE_MAX_SIZE");
  if (text == nullptr) return kShaderCacheDefaultLimit;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text, &end, 10);
  if (end == text || number == 0 || errno == ERANGE) return kShaderCacheDefaultLimit;
  const int shift = *end == 'K' || *end == 'k' ? 10 : *end == 'M' || *end == 'm' ? 20 : 30;
  // A size beyond what 64 bits hold is no smaller than any disk.
  if (number > (UINT64_MAX >> shift)) return UINT64_MAX;
  return uint64_t(number) << shift;
}

std::string ShaderCacheOffReason(const EnvironmentVariable& variable, const std::string& account_home) {
  if (EitherOf(variable, "MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE") != nullptr) return {};
  const std::filesystem::path folder = ShaderCacheFolder(variable, account_home);
  // The driver makes the folders that are missing: what matters is the
  // nearest one that is there.
  std::filesystem::path existing = folder;
  std::error_code error;
  while (!std::filesystem::is_directory(existing, error) && existing.has_relative_path())
    existing = existing.parent_path();
  // A relative folder is the driver's from the folder the program starts in.
  if (existing.empty()) existing = ".";
  // Appended, not added: GCC 12 sees an overlap in "x" + string&& here.
  std::string shown = "\"";
  shown += platform::DisplayName(existing);
  shown += '"';
  struct statvfs disk {};
  if (access(existing.c_str(), W_OK) != 0 || statvfs(existing.c_str(), &disk) != 0)
    return shown + " cannot be written: " + std::strerror(errno);
  const uint64_t room = uint64_t(disk.f_bavail) * disk.f_frsize;
  const uint64_t limit = ShaderCacheLimit(variable);
  if (room < limit) return shown + " has " + MiB(room) + " free, and the cache may take " + MiB(limit);
  return {};
}

void KeepTheShaderCacheOffADiskThatCannotTakeIt() {
  const std::string reason = ShaderCacheOffReason([](const char* name) { return std::getenv(name); }, AccountHome());
  if (reason.empty()) return;
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::fprintf(stderr, "Halvex: the graphics driver's shader cache is off for this run: %s.\n", reason.c_str());
}

}  // namespace halvex
