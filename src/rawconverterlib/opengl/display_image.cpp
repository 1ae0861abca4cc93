// DisplayImage set-up: the context, the loading bitmap, the read-back target,
// the mapping shaders and the colour-table texture; and the tile textures of
// each level size.
#include "rawconverterlib/opengl/display_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/app_globals.h"
#include "rawconverterlib/colour/color_table_bytes.h"
#include "rawconverterlib/opengl/gl_utilities.h"

namespace halvex {

// Starts true and is only ever cleared in this file, by two checks. CompilePrograms clears it when
// a program cannot be built, and Init clears it when the driver does not give a tile RGBA16
// storage. Init tests it before it creates the colour table and again for each new tile, so an
// early failure skips the table and leaves later tiles at 8 bits.
bool g_bUseShaders = true;
std::atomic<bool> g_bNoFramebuffer{false};
std::atomic<bool> g_bDisplayInitialised{false};
std::atomic<bool> g_bDisplayPauseRequest{false};
std::atomic<bool> g_bDisplayPaused{true};
std::atomic<bool> g_bDisplayResumeDelay{false};
uint32_t g_previewReadBack[kPreviewReadBackSize * kPreviewReadBackSize];
std::atomic<bool> g_bPreviewReadBackReady{false};
CriticalSection g_previewReadBackLock;

namespace {

// 2,097,152 entries; at four bytes each the copy in main memory takes 8 MiB.
constexpr size_t kColorTableEntries = size_t(128) * 128 * 128;

// Guards g_errorHandler, which one thread may replace while another reports an error.
std::mutex g_errorHandlerLock;
DisplayErrorHandler g_errorHandler;

// The table is addressed at value x 127/128 + 1/256, which puts input 0 on the
// centre of the first cell and input 1 on the centre of the last; the four
// texels around the point are looked up first and blended afterwards, so the
// tiles are sampled without filtering and the table with linear filtering.
constexpr const char* kMappingShader = R"(#version 120
uniform sampler2D texture0;
uniform sampler3D texture1;
uniform vec4 color;
uniform vec2 textureSize;
uniform vec2 textureSizeRec;

vec4 Lookup(vec4 value) {
  return texture3D(texture1, value.rgb * (127.0 / 128.0) + 1.0 / 256.0);
}

vec4 Blended() {
  vec2 coords = gl_TexCoord[0].xy - 0.5 * textureSizeRec;
  vec4 m = Lookup(texture2D(texture0, coords));
  vec4 m1 = Lookup(texture2D(texture0, coords + vec2(textureSizeRec.x, 0.0)));
  vec4 m2 = Lookup(texture2D(texture0, coords + textureSizeRec));
  vec4 m3 = Lookup(texture2D(texture0, coords + vec2(0.0, textureSizeRec.y)));
  vec2 f = fract(coords * textureSize);
  return (m * (1.0 - f.y) + m3 * f.y) * (1.0 - f.x) + f.x * (m1 * (1.0 - f.y) + m2 * f.y);
}
)";

constexpr const char* kPlainMain = R"(
void main() {
  gl_FragColor = color * Blended();
}
)";

// Alpha in the table marks clipped colours. The threshold is 0.9921875, so a stored 254 (0.9961)
// turns red and 253 (0.9922 rounded, 0.99216 exact) does not. The test is on the blended value, so
// one marked texel among unmarked neighbours need not reach it.
constexpr const char* kClippedMain = R"(
void main() {
  vec4 blend = Blended();
  gl_FragColor = blend.a > 1.0 - 1.0 / 128.0 ? vec4(1.0, 0.0, 0.0, 0.0) : color * blend;
}
)";

std::string ShaderLog(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // GL counts the terminating zero in this length: a three-letter log reports 4. The string is
  // made that large for GL to fill, then cut back to the text.
  std::string log(size_t(length > 0 ? length : 0), '\0');
  if (length > 0) {
    if (program) {
      glGetProgramInfoLog(object, length, nullptr, log.data());
    } else {
      glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    log.resize(std::strlen(log.c_str()));
  }
  return log;
}

// Builds one program; 0 with `error` set when it does not compile or link.
GLuint BuildProgram(const char* mainText, std::string* error) {
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  // GL joins the two strings into one source. The shared part must come first because it holds the
  // #version line.
  const char* sources[2] = {kMappingShader, mainText};
  glShaderSource(shader, 2, sources, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    *error = "The display's fragment shader does not compile:\n" + ShaderLog(shader, false);
    glDeleteShader(shader);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glLinkProgram(program);
  // The shader is attached, so this only marks it for deletion; it goes when the program is
  // deleted.
  glDeleteShader(shader);
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    *error = "The display's fragment shader does not link:\n" + ShaderLog(program, true);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

DisplayErrorHandler SetDisplayErrorHandler(DisplayErrorHandler handler) {
  std::lock_guard<std::mutex> hold(g_errorHandlerLock);
  // The old handler is moved out before the new one replaces it, so a caller can put it back
  // later.
  DisplayErrorHandler previous = std::move(g_errorHandler);
  g_errorHandler = std::move(handler);
  return previous;
}

void ReportDisplayError(const std::string& message, bool fatal) {
  DisplayErrorHandler handler;
  {
    // Only the copy is made under the lock. The handler runs after its release, so it may itself
    // call SetDisplayErrorHandler without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> hold(g_errorHandlerLock);
    handler = g_errorHandler;
  }
  if (handler) {
    handler(message, fatal);
    return;
  }
  std::fprintf(stderr, "halvex: %s\n", message.c_str());
  if (fatal) std::exit(EXIT_FAILURE);
}

DisplayImage::DisplayImage() {
  // From here on a resize has to wait until the flag is raised again.
  g_bDisplayPaused = false;
  g_bRedrawDisplay = true;
}

// The pointer is cleared only if it still refers to this object's copy; one set by another display
// is left alone.
DisplayImage::~DisplayImage() {
  // The table build writes into the byte copy while it exists; the display
  // that uploads it is going, so is the copy.
  if (g_pColorTableBytes == m_colorTableBytes.get()) g_pColorTableBytes = nullptr;
}

// A failed set-up returns before m_initialised is set, so the next call tries again, and no tile
// textures are made without a context. Once set-up is done, the surface argument is ignored.
void DisplayImage::Init(DisplaySurface* surface) {
  if (!m_initialised) {
    m_surface = surface;
    if (!surface || !surface->MakeCurrent()) {
      ReportDisplayError("The image view's OpenGL context cannot be made current.", true);
      return;
    }
    // Must be set before glewInit, so that GLEW also loads entry points the driver does not list
    // as extensions.
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    // An error from GLEW is tolerated as long as the shader functions were loaded.
    if (glew != GLEW_OK && !glCreateShader) {
      ReportDisplayError(
          std::string("OpenGL extensions cannot be loaded: ") + reinterpret_cast<const char*>(glewGetErrorString(glew)),
          true);
      return;
    }
    m_loadingTexture = LoadTextureFile((g_strDataFolder / "Loading.bmp").native());
    if (!g_bNoFramebuffer) CreateReadBackFramebuffer();
    m_initialised = true;
    g_bDisplayInitialised = true;

    if (g_bUseShaders) CompilePrograms();
    // Tested again because CompilePrograms may just have cleared the flag.
    if (g_bUseShaders) {
      glGenTextures(1, &m_colorTableTexture);
      glBindTexture(GL_TEXTURE_3D, m_colorTableTexture);
      m_colorTableBytes = std::make_unique<uint8_t[]>(kColorTableEntries * 4);
      g_pColorTableBytes = m_colorTableBytes.get();
      for (size_t i = 0; i < kColorTableEntries; ++i) {
        uint8_t* entry = g_pColorTableBytes + 4 * i;
        // Until the first real table is uploaded, every input maps to opaque black.
        entry[0] = entry[1] = entry[2] = 0;
        entry[3] = 255;
      }
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA16, 128, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, g_pColorTableBytes);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      // Lookups for inputs 0 to 1 run from 1/256 to 255/256, the outer cell centres. With the
      // default repeat mode, a rounding error past them would blend in the cell from the opposite
      // end.
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
      glBindTexture(GL_TEXTURE_3D, 0);
    }
  }

  if (m_relayout) {
    for (TileLevel& level : m_levels) {
      // A 6000 x 4000 level needs 6 x 4 = 24 tiles. Going back to a smaller size lowers only the
      // count; the spare textures stay for reuse.
      level.tileCount = level.TilesAcross() * level.TilesDown();
      while (int(level.tiles.size()) < level.tileCount) {
        TileTexture tile;
        glGenTextures(1, &tile.texture);
        glBindTexture(GL_TEXTURE_2D, tile.texture);
        if (g_bUseShaders) {
          // The default minifying filter expects mipmaps, and without them the texture would be
          // incomplete. Nearest is enough here because the shader does the blending.
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, kTileSize, kTileSize, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
          GLint format = 0;
          // The driver may substitute another format without an error, so the one it really chose
          // is read back.
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
          if (format != GL_RGBA16) g_bUseShaders = false;
        } else {
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTileSize, kTileSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        level.tiles.push_back(tile);
      }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    m_relayout = false;
  }
}

// Either both programs exist afterwards or neither does: if the second fails, the first is deleted
// too.
void DisplayImage::CompilePrograms() {
  const char* mains[2] = {kPlainMain, kClippedMain};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    m_programs[i] = BuildProgram(mains[i], &error);
    if (!m_programs[i]) {
      // The fixed-function path draws the picture without programs; the
      // compiler's message is kept for whoever looks into the slower display.
      std::fprintf(stderr, "halvex: %s\nThe image view draws without shaders.\n", error.c_str());
      for (GLuint& program : m_programs) {
        if (program) glDeleteProgram(program);
        program = 0;
      }
      g_bUseShaders = false;
      return;
    }
    // Locations belong to one program, so each keeps its own set; -1 means the uniform is not
    // active there.
    ProgramParameters& p = m_parameters[i];
    p.texture0 = glGetUniformLocation(m_programs[i], "texture0");
    p.texture1 = glGetUniformLocation(m_programs[i], "texture1");
    p.color = glGetUniformLocation(m_programs[i], "color");
    p.textureSize = glGetUniformLocation(m_programs[i], "textureSize");
    p.textureSizeRec = glGetUniformLocation(m_programs[i], "textureSizeRec");
  }
}

// Does nothing when set-up made no table texture. Otherwise it overwrites all 128 layers in the
// existing storage, so Init must have run and its context must be current.
void DisplayImage::UploadColorTable() {
  if (!g_pColorTableBytes || !m_colorTableTexture) return;
  glBindTexture(GL_TEXTURE_3D, m_colorTableTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, 128, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE, g_pColorTableBytes);
  glBindTexture(GL_TEXTURE_3D, 0);
}

}  // namespace halvex
