// The GL driver's shader cache on a disk that cannot take it. Mesa's cache
// (the compiled shaders, kept in the user's cache folder by a thread of the
// driver's own) maps its index file into memory; on a full disk the first
// write into it ends the process with SIGBUS, and the program dies with no
// message and its close unstored. With too little room for the cache, or a
// folder that cannot be written, the cache is turned off for the run: the
// shaders are compiled at each start instead, a fraction of a second.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace halvex {

// What the driver's cache may grow to unless told otherwise (Mesa's own
// default, 1 GiB); a disk with less room than this is too small for it.
inline constexpr uint64_t kShaderCacheDefaultLimit = uint64_t(1) << 30;

// A variable of the environment, or null when unset.
using EnvironmentVariable = std::function<const char*(const char*)>;

// The folder the driver keeps its cache in, as it finds it: the folder
// MESA_SHADER_CACHE_DIR names (MESA_GLSL_CACHE_DIR, its older name), else
// XDG_CACHE_HOME, else ".cache" in the home folder of the user's account;
// "mesa_shader_cache" inside it.
std::filesystem::path ShaderCacheFolder(const EnvironmentVariable& variable, const std::string& account_home);

// The size the cache may grow to, as the driver reads MESA_SHADER_CACHE_MAX_SIZE
// (MESA_GLSL_CACHE_MAX_SIZE): a number of gibibytes, or of kibi- or mebibytes
// with K or M after it; unset, 0 or not a number: the default.
uint64_t ShaderCacheLimit(const EnvironmentVariable& variable);

// Why the cache is to be off for the run, empty when it is left as it is:
// its folder (or the nearest folder above it that exists, where the driver
// would make it) cannot be written, or its disk has less room than the
// cache may take. The photographer's own choice (MESA_SHADER_CACHE_DISABLE
// or MESA_GLSL_CACHE_DISABLE set) is always left as it is.
std::string ShaderCacheOffReason(const EnvironmentVariable& variable, const std::string& account_home);

// Before anything loads the GL driver, with one thread: turns the cache off
// for the run (MESA_SHADER_CACHE_DISABLE, the variable this driver reads)
// when ShaderCacheOffReason says so, and says why in one line on the error
// stream.
void KeepTheShaderCacheOffADiskThatCannotTakeIt();

}  // namespace halvex
