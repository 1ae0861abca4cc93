// Where the GL driver keeps its shader cache, how large it may grow, and
// when the start turns it off: a disk without room for it or a folder that
// cannot be written, never the photographer's own choice.
#include "raw_converter/app/gl_shader_cache.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/environment.h"
#include "support/file_faults.h"

namespace halvex {
namespace {

// An environment of only these variables.
const auto Only = testing::EnvironmentOf;

TEST(GlShaderCache, TheFolderIsTheOneTheDriverFinds) {
  const struct {
    std::map<std::string, std::string> variables;
    const char* folder;
  } cases[] = {
      {{}, "/home/ann/.cache/mesa_shader_cache"},
      {{{"XDG_CACHE_HOME", "/fast/cache"}}, "/fast/cache/mesa_shader_cache"},
      {{{"XDG_CACHE_HOME", "/fast/cache"}, {"MESA_SHADER_CACHE_DIR", "/ssd/gl"}}, "/ssd/gl/mesa_shader_cache"},
      {{{"MESA_GLSL_CACHE_DIR", "/old/gl"}}, "/old/gl/mesa_shader_cache"},
      {{{"MESA_GLSL_CACHE_DIR", "/old/gl"}, {"MESA_SHADER_CACHE_DIR", "/ssd/gl"}}, "/ssd/gl/mesa_shader_cache"},
      // $HOME is not the driver's: the account's home is.
      {{{"HOME", "/elsewhere"}}, "/home/ann/.cache/mesa_shader_cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(ShaderCacheFolder(Only(c.variables), "/home/ann"), c.folder);
  }
}

TEST(GlShaderCache, TheLimitIsReadAsTheDriverReadsIt) {
  const struct {
    const char* text;  // null: unset
    uint64_t bytes;
  } cases[] = {
      {nullptr, kShaderCacheDefaultLimit},
      {"2", uint64_t(2) << 30},
      {"2G", uint64_t(2) << 30},
      {"2g", uint64_t(2) << 30},
      {"300M", uint64_t(300) << 20},
      {"300m", uint64_t(300) << 20},
      {"512K", uint64_t(512) << 10},
      {"512k", uint64_t(512) << 10},
      {"7X", uint64_t(7) << 30},
      {"0", kShaderCacheDefaultLimit},
      {"lots", kShaderCacheDefaultLimit},
      {"", kShaderCacheDefaultLimit},
      {"99999999999999999999", kShaderCacheDefaultLimit},
      {"9999999999999G", UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "unset");
    std::map<std::string, std::string> variables;
    if (c.text != nullptr) variables["MESA_SHADER_CACHE_MAX_SIZE"] = c.text;
    EXPECT_EQ(ShaderCacheLimit(Only(variables)), c.bytes);
  }
  EXPECT_EQ(ShaderCacheLimit(Only({{"MESA_GLSL_CACHE_MAX_SIZE", "64M"}})), uint64_t(64) << 20);
  EXPECT_EQ(ShaderCacheLimit(Only({{"MESA_GLSL_CACHE_MAX_SIZE", "64M"}, {"MESA_SHADER_CACHE_MAX_SIZE", "1K"}})),
            uint64_t(1) << 10);
}

// The decision on a real folder of the test's disk, with the limit set
// below and above the room that disk has. The folder is the run's own: two
// runs side by side never remove each other's.
TEST(GlShaderCache, TheCacheIsTurnedOffWhereItsDiskHasNoRoomForItUnlessThePhotographerChose) {
  const testing::ScratchFolder folder;
  const std::filesystem::path& scratch = folder.path();
  struct statvfs disk {};
  ASSERT_EQ(statvfs(scratch.c_str(), &disk), 0);
  const uint64_t room = uint64_t(disk.f_bavail) * disk.f_frsize;
  // Far beyond the room, whatever the disk frees or takes meanwhile.
  const std::string beyond = std::to_string((room >> 20) * 4 + 1024) + "M";
  // The cache folder and the one above it are not there yet: the driver
  // would make them on this disk.
  const std::string cache = (scratch / "not-yet" / "cache").string();

  const struct {
    const char* name;
    std::map<std::string, std::string> variables;
    bool off;
  } cases[] = {
      {"room enough", {{"XDG_CACHE_HOME", cache}, {"MESA_SHADER_CACHE_MAX_SIZE", "1K"}}, false},
      {"too little room", {{"XDG_CACHE_HOME", cache}, {"MESA_SHADER_CACHE_MAX_SIZE", beyond}}, true},
      {"its own folder, too little room",
       {{"MESA_SHADER_CACHE_DIR", cache}, {"MESA_SHADER_CACHE_MAX_SIZE", beyond}},
       true},
      {"turned off by the photographer",
       {{"XDG_CACHE_HOME", cache}, {"MESA_SHADER_CACHE_MAX_SIZE", beyond}, {"MESA_SHADER_CACHE_DISABLE", "true"}},
       false},
      {"kept on by the photographer",
       {{"XDG_CACHE_HOME", cache}, {"MESA_SHADER_CACHE_MAX_SIZE", beyond}, {"MESA_SHADER_CACHE_DISABLE", "false"}},
       false},
      {"turned off by its older name",
       {{"XDG_CACHE_HOME", cache}, {"MESA_SHADER_CACHE_MAX_SIZE", beyond}, {"MESA_GLSL_CACHE_DISABLE", "1"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = ShaderCacheOffReason(Only(c.variables), "/nonexistent-home");
    EXPECT_EQ(!reason.empty(), c.off) << reason;
    if (c.off) {
      EXPECT_EQ(reason.rfind("\"" + scratch.string() + "\" has ", 0), 0u) << reason;
      EXPECT_NE(reason.find(" MiB free, and the cache may take "), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace halvex
