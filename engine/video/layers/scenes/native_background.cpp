/*
 * Draws the background kinds that need no scene program: a plain colour, a radial gradient, a
 * picture, album art or video. draw() stores the canvas size, resets GL state and picks one
 * painter by the settings' kind; the painters end in a four-vertex strip whose rectangle is given
 * in canvas pixels with y downwards. Colours and pictures are blended with premultiplied alpha.
 * Pictures are cached by key, failures included, and decoded video frames go through a YUV to RGB
 * pass into a small pool of textures before they are drawn like pictures. setUp() has to succeed
 * before draw().
 */
#include "engine/video/layers/scenes/native_background.h"

#include <algorithm>
#include <array>
#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "engine/core/math/checked_conversions.h"
#include "engine/core/system/files.h"
#include "engine/core/system/log.h"
#include "engine/video/gl/images/png_reader.h"
#include "engine/video/layers/scenes/background_values.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr const char* kVertexShader = R"(#version 300 es
uniform vec4 uRect;
uniform vec4 uSource;
uniform vec2 uCanvas;
out vec2 vUv;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vec2 p = mix(floor(uRect.xy), ceil(uRect.xy + uRect.zw), corner);
  vUv = uSource.xy + (p - uRect.xy) / uRect.zw * (uSource.zw - uSource.xy);
  gl_Position = vec4(p.x / uCanvas.x * 2.0 - 1.0, 1.0 - p.y / uCanvas.y * 2.0, 0.0, 1.0);
}
)";

// The share of the fragment's pixel square that the rectangle covers: antialiased edges for
// rectangles at fractional positions.
constexpr const char* kCoverage = R"(uniform vec4 uRect;
uniform vec2 uCanvas;
float coverage() {
  vec2 p = vec2(gl_FragCoord.x, uCanvas.y - gl_FragCoord.y);
  vec2 low = max(p - 0.5, uRect.xy);
  vec2 high = min(p + 0.5, uRect.xy + uRect.zw);
  vec2 covered = clamp(high - low, 0.0, 1.0);
  return covered.x * covered.y;
}
)";

// uColor is premultiplied, so one factor fades colour and alpha together at the edges.
constexpr const char* kColorShader = R"(#version 300 es
precision highp float;
uniform vec4 uColor;
out vec4 outColor;
void main() { outColor = uColor * coverage(); }
)";

// With one turn the top left corner, vUv (0,0), reads (0,1), the picture's bottom left, which is
// where a clockwise turn brings it.
constexpr const char* kImageShader = R"(#version 300 es
precision highp float;
uniform sampler2D uImage;
uniform float uAlpha;
uniform int uTurns;
in vec2 vUv;
out vec4 outColor;
// uTurns quarter turns clockwise: the point of the unturned picture that lands at vUv.
vec2 unturned(vec2 uv) {
  if (uTurns == 1) return vec2(uv.y, 1.0 - uv.x);
  if (uTurns == 2) return vec2(1.0 - uv.x, 1.0 - uv.y);
  if (uTurns == 3) return vec2(1.0 - uv.y, uv.x);
  return uv;
}
void main() { outColor = texture(uImage, unturned(vUv)) * (uAlpha * coverage()); }
)";

// Takes samples back to byte values before scaling: limited range luma 235 becomes 235/219 -
// 16/219 = 1. Positions come from gl_FragCoord without a flip, so the first uploaded row lands in
// the first texture row, as with uploaded pictures.
constexpr const char* kYuvShader = R"(#version 300 es
precision highp float;
uniform sampler2D uY;
uniform sampler2D uU;
uniform sampler2D uV;
uniform int uInterleaved;
uniform vec2 uSize;
uniform vec3 uScale;
uniform vec3 uOffset;
uniform mat3 uMatrix;
out vec4 outColor;
void main() {
  vec2 uv = gl_FragCoord.xy / uSize;
  float y = texture(uY, uv).r;
  vec2 c = uInterleaved == 1 ? texture(uU, uv).rg : vec2(texture(uU, uv).r, texture(uV, uv).r);
  vec3 yuv = vec3(y, c) * 255.0 * uScale - uOffset;
  outColor = vec4(clamp(uMatrix * yuv, 0.0, 1.0), 1.0);
}
)";

// Mixes from the glow colour at the centre to the base colour at the radius and beyond. The hash
// adds 0, 1 or 2 steps of 1/255 per pixel to break up visible bands; it depends on the position
// within a 64 pixel tile alone, so the grain stands still from frame to frame. Scaling by 1 -
// color keeps the sum from passing 1.
constexpr const char* kGlowShader = R"(#version 300 es
precision highp float;
uniform vec3 uGlow;
uniform vec3 uBase;
uniform vec3 uCircle;
uniform vec2 uCanvas;
out vec4 outColor;
void main() {
  vec2 p = vec2(gl_FragCoord.x, uCanvas.y - gl_FragCoord.y);
  vec3 color = mix(uGlow, uBase, clamp(distance(p, uCircle.xy) / uCircle.z, 0.0, 1.0));
  vec2 tile = mod(floor(p), 64.0);
  float hash = fract(sin(tile.x * 12.9898 + tile.y * 78.233) * 43758.5453);
  float dither = floor(hash * 2.0 + 0.5) / 255.0;
  outColor = vec4(color + (1.0 - color) * dither, 1.0);
}
)";

// Stands in for colour texts that do not parse, and is the ground under album art and video.
constexpr CssColor kOpaqueBlack{0, 0, 0, 1};

// The centre is held as shares of the canvas width and height, measured from the top left.
struct GradientCentre {
  const char* position;
  double x, y;
};
constexpr GradientCentre kGradientCentres[] = {
    {"top-left", 0.3, 0.2},       {"top", 0.5, 0.1}, {"center", 0.5, 0.5}, {"bottom", 0.5, 0.95},
    {"bottom-right", 0.75, 0.85},
};

// The coverage function goes right behind the first precision statement.
std::string withCoverage(const char* fragment) {
  // The place matters: #version has to stay first, and an ES fragment shader has no default float
  // precision, so the inserted uniforms need the statement before them. A source without that
  // statement comes back unchanged.
  std::string source = fragment;
  const std::string precision = "precision highp float;\n";
  const std::size_t at = source.find(precision);
  if (at != std::string::npos) source.insert(at + precision.size(), kCoverage);
  return source;
}

// Works on the texture bound at the time. GL's default minifying filter expects mip levels, and
// these textures have one level.
void setLinearClamp(const GlFunctions& gl) {
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Used for log messages, where a path that cannot be converted should not raise an exception of
// its own.
std::string describe(const std::filesystem::path& path) {
  try {
    return core::pathToUtf8(path);
  } catch (const std::exception&) {
    return path.string();
  }
}

// Scales a premultiplied RGBA picture down, keeping its shape, until neither side is longer than
// limit; false when the picture cannot be scaled.
bool fitWithin(RgbaImage& image, int limit) {
  // For 10000 x 50 and a limit of 4096 the scale is 0.4096, which gives 4096 x 20. The lower clamp
  // keeps a very thin picture at one pixel, where rounding would give 0.
  const double scale = static_cast<double>(limit) / std::max(image.width, image.height);
  const int width = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, limit);
  const int height = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, limit);
  // Area scaling averages the source pixels. With premultiplied input, transparent pixels add no
  // colour of their own to that average.
  SwsContext* scaler = sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                                      SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return false;
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const std::uint8_t* source[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {image.width * 4, 0, 0, 0};
  std::uint8_t* destination[4] = {scaled.data(), nullptr, nullptr, nullptr};
  const int destinationStride[4] = {width * 4, 0, 0, 0};
  const int rows = sws_scale(scaler, source, sourceStride, 0, image.height, destination, destinationStride);
  sws_freeContext(scaler);
  // The picture is replaced after a complete result alone, so on failure the caller still holds
  // the original.
  if (rows != height) return false;
  image.pixels = std::move(scaled);
  image.width = width;
  image.height = height;
  return true;
}

// Computes c * a / 255, rounded, without a division. For c 200 and a 128 the product is 25600, the
// inner term 100 and the result 25828 >> 8 = 100; 255 with 255 stays 255.
std::uint8_t premultiplied(std::uint32_t c, std::uint32_t a) {
  const std::uint32_t product = c * a;
  return static_cast<std::uint8_t>((product + ((product + 128) >> 8) + 128) >> 8);
}

}  // namespace

// The spec is read again while drawing, so it has to outlive this object.
NativeBackground::NativeBackground(const ExportSpec* spec) : spec_(spec) {}

// Links the shared vertex shader with the given fragment shader. Returns 0 with error filled in
// when a step fails, after deleting what it had created up to then.
GLuint NativeBackground::buildProgram(const std::string& fragmentSource, std::string& error) {
  const GlFunctions& gl = *gl_;
  auto compile = [&](GLenum type, const std::string& source) -> GLuint {
    const GLuint shader = gl.glCreateShader(type);
    const GLchar* text = source.c_str();
    gl.glShaderSource(shader, 1, &text, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != 0) return shader;
    std::array<GLchar, 2048> log{};
    // One byte less than the buffer holds, which is zeroed beforehand, so the text is terminated.
    gl.glGetShaderInfoLog(shader, 2047, nullptr, log.data());
    error = std::string("a background shader does not compile: ") + log.data();
    gl.glDeleteShader(shader);
    return 0;
  };
  const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
  if (vertex == 0) return 0;
  const GLuint fragmentShader = compile(GL_FRAGMENT_SHADER, fragmentSource);
  if (fragmentShader == 0) {
    gl.glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vertex);
  gl.glAttachShader(program, fragmentShader);
  gl.glLinkProgram(program);
  // GL keeps attached shaders alive until the program goes, so deleting them here leaves the
  // program intact and nothing to free later.
  gl.glDeleteShader(vertex);
  gl.glDeleteShader(fragmentShader);
  GLint linked = 0;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != 0) return program;
  std::array<GLchar, 2048> log{};
  gl.glGetProgramInfoLog(program, 2047, nullptr, log.data());
  error = std::string("a background program does not link: ") + log.data();
  gl.glDeleteProgram(program);
  return 0;
}

bool NativeBackground::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  colorProgram_ = buildProgram(withCoverage(kColorShader), error);
  imageProgram_ = buildProgram(withCoverage(kImageShader), error);
  yuvProgram_ = buildProgram(kYuvShader, error);
  glowProgram_ = buildProgram(kGlowShader, error);
  // The four builds run before this test, so with several failures error holds the text of the
  // last one.
  if (colorProgram_ == 0 || imageProgram_ == 0 || yuvProgram_ == 0 || glowProgram_ == 0) return false;
  const GlFunctions& gl = *gl_;
  // The vertex array stays without attributes, but a core profile context refuses to draw unless
  // one is bound.
  gl.glGenVertexArrays(1, &vertexArray_);
  gl.glGenFramebuffers(1, &framebuffer_);
  gl.glGenTextures(3, planes_);
  // Filters belong to the texture object, so setting them once is enough: convert() replaces the
  // image of a plane and leaves its parameters alone.
  for (GLuint plane : planes_) {
    gl.glBindTexture(GL_TEXTURE_2D, plane);
    setLinearClamp(gl);
  }
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// A scene without settings or with an unknown kind counts as ours, and draw() then fills the
// canvas with black.
bool NativeBackground::drawsBackground(const SceneState& scene) const {
  if (scene.settings == nullptr) return true;
  const std::string& kind = scene.settings->background;
  return kind != "animation" && kind != "shadertoy" && kind != "lucid";
}

// Nothing is prepared ahead; draw() takes settings, track and time from its context.
std::unique_ptr<LayerFrame> NativeBackground::prepareFrame(const SceneState&, const FrameInputs&) { return nullptr; }

void NativeBackground::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  // Stored first, because setRect() and the painters read these fields instead of the target.
  canvasWidth_ = static_cast<int>(context.target->width());
  canvasHeight_ = static_cast<int>(context.target->height());
  // State left behind by other drawing could clip or discard the quads. Blending is missing here
  // because the painters set it themselves.
  for (GLenum capability : {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_DITHER}) {
    gl.glDisable(capability);
  }
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.glBindVertexArray(vertexArray_);
  const SettingsRecord* settings = context.scene->settings;
  // Missing settings give an empty kind, which falls through to the black fill, so the branches in
  // between may use the pointer.
  const std::string kind = settings != nullptr ? settings->background : std::string();
  if (kind == "color") {
    fill(parseCssColor(settings->color).value_or(kOpaqueBlack), canvas(), 1);
  } else if (kind == "gradient") {
    drawGradient(*settings);
  } else if (kind == "image") {
    // An empty key draws nothing at all, not even the colour.
    if (!settings->backgroundImageKey.empty()) drawImage(*settings);
  } else if (kind == "album") {
    drawAlbum(*context.scene);
  } else if (kind == "video") {
    drawVideo(context);
  } else {
    fill(kOpaqueBlack, canvas(), 1);
  }
  gl.glBindVertexArray(0);
}

// The program must already be in use, since glUniform writes to the current one. The shader reads
// the last two numbers of uSource as the far corner, so {0, 0, 1, 1} means the whole picture.
// Uniforms that a program lacks have location -1, which GL ignores.
void NativeBackground::setRect(GLuint program, const Rect& rect, const Rect& source) {
  const GlFunctions& gl = *gl_;
  gl.glUniform4f(gl.glGetUniformLocation(program, "uRect"), float(rect.x), float(rect.y), float(rect.width),
                 float(rect.height));
  gl.glUniform4f(gl.glGetUniformLocation(program, "uSource"), float(source.x), float(source.y), float(source.width),
                 float(source.height));
  gl.glUniform2f(gl.glGetUniformLocation(program, "uCanvas"), float(canvasWidth_), float(canvasHeight_));
}

void NativeBackground::fill(const CssColor& colour, const Rect& rect, double alpha) {
  const GlFunctions& gl = *gl_;
  gl.glUseProgram(colorProgram_);
  setRect(colorProgram_, rect, {0, 0, 1, 1});
  // Channels run to 255 and alpha to 1. Red 255 with colour alpha 0.5, filled at alpha 0.5, is
  // sent as (0.25, 0, 0, 0.25).
  const double a = alpha * colour.alpha;
  gl.glUniform4f(gl.glGetUniformLocation(colorProgram_, "uColor"), float(colour.r / 255.0 * a),
                 float(colour.g / 255.0 * a), float(colour.b / 255.0 * a), float(a));
  gl.glEnable(GL_BLEND);
  gl.glBlendEquation(GL_FUNC_ADD);
  // The source factor is one because the colour already carries its alpha; GL_SRC_ALPHA would
  // apply it twice.
  gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void NativeBackground::fillText(const std::string& text, double alpha) {
  fill(parseCssColor(text).value_or(kOpaqueBlack), canvas(), alpha);
}

// The texture must hold premultiplied colour. quarterTurns counts clockwise from 0 to 3; the
// shader leaves the picture unturned for other values.
void NativeBackground::drawTexture(GLuint texture, const Rect& rect, double alpha, int quarterTurns) {
  const GlFunctions& gl = *gl_;
  gl.glUseProgram(imageProgram_);
  setRect(imageProgram_, rect, {0, 0, 1, 1});
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  // A sampler object bound to this unit would override the texture's own filter and wrap settings.
  gl.glBindSampler(0, 0);
  gl.glUniform1i(gl.glGetUniformLocation(imageProgram_, "uImage"), 0);
  gl.glUniform1f(gl.glGetUniformLocation(imageProgram_, "uAlpha"), float(alpha));
  gl.glUniform1i(gl.glGetUniformLocation(imageProgram_, "uTurns"), quarterTurns);
  gl.glEnable(GL_BLEND);
  gl.glBlendEquation(GL_FUNC_ADD);
  gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Places the picture by mode: "cover" fills the canvas and cuts off the excess, "fill" stretches,
// and other texts show the whole picture centred. Both picture sides must be above 0, as their
// ratio is taken.
void NativeBackground::drawFitted(GLuint texture, double pictureWidth, double pictureHeight, const std::string& mode,
                                  const std::string& colour, double alpha, int quarterTurns) {
  // The colour gets the same alpha as the picture, so the bars of a blended video frame fade along
  // with it. An empty text leaves the canvas as it is.
  if (!colour.empty()) fillText(colour, alpha);
  // A picture turned a quarter shows its height across.
  if (quarterTurns % 2 == 1) std::swap(pictureWidth, pictureHeight);
  const double W = canvasWidth_;
  const double H = canvasHeight_;
  const double r = pictureWidth / pictureHeight;
  Rect rect{0, 0, W, H};
  if (mode == "cover") {
    // A square picture on 1920 x 1080 has r = 1, below 1.78, so it becomes 1920 x 1920 at y -420
    // and loses 420 pixels at the top and at the bottom.
    rect = W / H > r ? Rect{0, (H - W / r) / 2, W, W / r} : Rect{(W - r * H) / 2, 0, r * H, H};
  } else if (mode != "fill") {
    // The same square picture here becomes 1080 x 1080 at x 420. With equal ratios neither branch
    // runs and the full canvas stays.
    if (W / H > r) {
      rect = {(W - r * H) / 2, 0, r * H, H};
    } else if (W / H < r) {
      rect = {0, (H - W / r) / 2, W, W / r};
    }
  }
  drawTexture(texture, rect, alpha, quarterTurns);
}

void NativeBackground::drawGradient(const SettingsRecord& settings) {
  const GlFunctions& gl = *gl_;
  // These values remain for a position that is not in the table.
  double x = 0.3;
  double y = 0.2;
  for (const GradientCentre& centre : kGradientCentres) {
    if (settings.gradientPosition == centre.position) {
      x = centre.x;
      y = centre.y;
    }
  }
  const double W = canvasWidth_;
  const double H = canvasHeight_;
  const double cx = x * W;
  const double cy = y * H;
  // The distance from the centre to the farthest corner. On 1920 x 1080 with the centre at (576,
  // 216) it is hypot(1344, 864), about 1598, and the glow ends at 0.7 of that, about 1118 pixels.
  const double reach = std::hypot(std::max(W - cx, cx), std::max(H - cy, cy));
  const auto glow = colorOrDefault(settings.gradientColor, "#2B4A3A");
  const auto base = colorOrDefault(settings.gradientBaseColor, "#0B0F14");
  gl.glUseProgram(glowProgram_);
  setRect(glowProgram_, canvas(), {0, 0, 1, 1});
  gl.glUniform3f(gl.glGetUniformLocation(glowProgram_, "uGlow"), glow[0], glow[1], glow[2]);
  gl.glUniform3f(gl.glGetUniformLocation(glowProgram_, "uBase"), base[0], base[1], base[2]);
  // The shader divides by the radius, so it is kept at 1 or more.
  gl.glUniform3f(gl.glGetUniformLocation(glowProgram_, "uCircle"), float(cx), float(cy),
                 float(std::max(1.0, reach * 0.7)));
  // The shader covers the canvas with alpha 1, so there is nothing to blend with.
  gl.glDisable(GL_BLEND);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Null when the spec has no picture under this key or the picture cannot be used. The prefix keeps
// these keys apart from the album pictures in the same cache.
const NativeBackground::ImageTexture* NativeBackground::backgroundImage(const SettingsRecord& settings) {
  const auto& images = spec_->assets.backgroundImages;
  const auto found = images.find(settings.backgroundImageKey);
  if (found == images.end()) return nullptr;
  return loadTexture("image:" + settings.backgroundImageKey, found->second);
}

void NativeBackground::drawImage(const SettingsRecord& settings) {
  const ImageTexture* image = backgroundImage(settings);
  // Painted before the null test, so the colour also shows when the picture is missing.
  // drawFitted() gets an empty colour in turn, as a second coat would make a translucent colour
  // denser.
  fillText(settings.color, 1);
  if (image != nullptr) drawFitted(image->texture, image->width, image->height, settings.backgroundImageSize, "", 1);
}

void NativeBackground::drawAlbum(const SceneState& scene) {
  fill(kOpaqueBlack, canvas(), 1);
  if (scene.track == nullptr || scene.track->albumImage.empty()) return;
  const ImageTexture* art = loadTexture("album:" + core::pathToUtf8(scene.track->albumImage), scene.track->albumImage);
  if (art == nullptr) return;
  const double W = canvasWidth_;
  const double H = canvasHeight_;
  // On 1920 x 1080 this is a square of 810 pixels at x 555, y 108. The art is stretched to it
  // whatever its own shape.
  const double side = 0.75 * H;
  drawTexture(art->texture, {W * 0.5 - H * 0.75 * 0.5, H * 0.1, side, side}, 1);
}

const NativeBackground::ImageTexture* NativeBackground::loadTexture(const std::string& key,
                                                                    const std::filesystem::path& path) {
  // A key that failed before is found here too and gives null without reading the file again.
  if (auto found = images_.find(key); found != images_.end()) return found->second.valid ? &found->second : nullptr;
  std::string ignored;
  auto image = readPngFile(path, ignored);
  // Creates the entry before the outcome is known; that is what records a failure. valid is set at
  // the very end, after the upload has worked.
  ImageTexture& entry = images_[key];
  if (!image) return nullptr;  // recorded as invalid, never retried
  std::vector<std::uint8_t>& pixels = image->pixels;
  // Alpha itself stays as it is. This has to come before fitWithin(), which expects premultiplied
  // pixels.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = premultiplied(pixels[i + c], pixels[i + 3]);
  }
  const GlFunctions& gl = *gl_;
  // The drawn size keeps the picture's own, so it fits the canvas as it is; only the texture is
  // scaled down to what GL takes.
  entry.width = image->width;
  entry.height = image->height;
  GLint limit = 0;
  gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  // A 20000 x 10000 picture under a limit of 16384 gets a 16384 x 8192 texture, while the entry
  // keeps 20000 x 10000. A limit of 0 means that the query gave no answer, and scaling is skipped.
  if (limit > 0 && (image->width > limit || image->height > limit) && !fitWithin(*image, limit)) {
    core::log(core::LogLevel::warning, "video export: the picture " + describe(path) + " (" +
                                           std::to_string(entry.width) + "x" + std::to_string(entry.height) +
                                           ") cannot be scaled to GL's limit of " + std::to_string(limit) +
                                           "; the background colour shows instead");
    return nullptr;
  }
  gl.glGenTextures(1, &entry.texture);
  gl.glBindTexture(GL_TEXTURE_2D, entry.texture);
  setLinearClamp(gl);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A row length left over from another upload would make GL step through the pixels with the
  // wrong stride.
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Clears errors of earlier calls, so that the check after the upload speaks of this picture
  // alone. The count ends the loop even if GL goes on reporting errors.
  for (int stale = 0; stale < 8 && gl.glGetError() != GL_NO_ERROR; ++stale) {
  }
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  image->pixels.data());
  if (const GLenum failed = gl.glGetError(); failed != GL_NO_ERROR) {
    core::log(core::LogLevel::warning, "video export: GL refused the picture " + describe(path) + " (GL error " +
                                           std::to_string(failed) + "); the background colour shows instead");
    gl.glDeleteTextures(1, &entry.texture);
    entry.texture = 0;
    return nullptr;
  }
  entry.valid = true;
  return &entry;
}

// Finds the time within the clip, gets a player for it and draws one frame or a blend of two.
// Without a player the background picture is drawn instead, if there is one.
void NativeBackground::drawVideo(const LayerContext& context) {
  fill(kOpaqueBlack, canvas(), 1);
  const SceneState& scene = *context.scene;
  if (scene.track == nullptr || scene.settings == nullptr) return;
  const TrackEntry& track = *scene.track;
  const SettingsRecord& settings = *scene.settings;

  // Sources other than "track" run on the frame's own clock, shifted by the start value.
  double time = context.inputs->frame.seconds - track.customVideoStartSeconds;
  if (settings.backgroundVideoSource == "track") {
    const double beat = context.inputs->frame.beat;
    // The beat's place in the track's mix map. At beat 130.25, with the track starting at beat 128
    // and an offset of 4, it is 130 - 124 = 6; if entry 6 has time 3.0 and duration 0.5, the clip
    // time is 3.0 + 0.25 * 0.5 = 3.125.
    const double index = std::floor(beat) - (track.startBeatIxInMix - std::max(track.startOffset, 0.0));
    // Stays in force for beats outside the map, which thus ask for the end of the track.
    time = track.durationSeconds;
    // A fractional start makes the index fractional, and then no entry is used.
    if (index >= 0 && index == std::floor(index)) {
      const auto entry = core::checkedCast<std::size_t>(index);
      if (entry && *entry < track.mixMap.size()) {
        time = track.mixMap[*entry].time + std::fmod(beat, 1.0) * track.mixMap[*entry].duration;
      }
    }
  }

  std::string key = !settings.backgroundVideoLastKnownFilePath.empty()  ? settings.backgroundVideoLastKnownFilePath
                    : !settings.backgroundVideoFileLocationPath.empty() ? settings.backgroundVideoFileLocationPath
                                                                        : settings.backgroundVideoKey;
  // Record key and source are part of the key, so two tracks that share a file, or two sources of
  // one track, do not share a player.
  key += track.mixRecordKey;
  key += settings.backgroundVideoSource;
  const bool custom = settings.backgroundVideoSource == "custom";

  VideoPlayer* player = nullptr;
  if (!track.mediaPath.empty() || !settings.backgroundVideoLastKnownFilePath.empty() ||
      !settings.backgroundVideoFileLocationPath.empty() || custom) {
    // A custom source tries the last known path and then the file location; the others use the
    // track's media file. An empty path means that no regular file was found.
    auto pathOf = [&]() -> std::filesystem::path {
      if (custom) {
        if (isRegularFile(settings.backgroundVideoLastKnownFilePath)) {
          return std::filesystem::path(core::widen(settings.backgroundVideoLastKnownFilePath));
        }
        if (isRegularFile(settings.backgroundVideoFileLocationPath)) {
          return std::filesystem::path(core::widen(settings.backgroundVideoFileLocationPath));
        }
        return {};
      }
      return isRegularFile(track.mediaPath) ? std::filesystem::path(core::widen(track.mediaPath))
                                            : std::filesystem::path();
    };
    player = players_.acquire(key, pathOf, time, custom);
  }
  if (player != nullptr) {
    // The player counts in microseconds, while time is in seconds.
    if (auto sample = player->sampleAt(time * 1'000'000, custom)) {
      drawFrame(context, *sample->base, 1);
      // Drawn over the base with its weight as alpha: at 0.3 the canvas shows 0.7 of the base and
      // 0.3 of the overlay.
      if (sample->overlay) drawFrame(context, *sample->overlay, sample->overlayWeight);
    }
    players_.dropIfEnded(key, custom);
    // Also reached when the player has no sample for this time; the canvas then stays black and
    // the background picture is not used.
    return;
  }
  if (!settings.backgroundImageKey.empty()) {
    if (const ImageTexture* image = backgroundImage(settings)) {
      drawFitted(image->texture, image->width, image->height, settings.backgroundImageSize, settings.color, 1);
    }
  }
}

void NativeBackground::drawFrame(const LayerContext& context, const DecodedFrame& frame, double alpha) {
  // Comes before the bind below because a conversion leaves its own framebuffer and viewport set;
  // in the other order the frame would be drawn into the wrong target.
  const GLuint texture = videoTexture(frame);
  context.target->bind();
  // The clip's rotation as players apply it: a portrait phone clip stays upright.
  drawFitted(texture, frame.displayWidth, frame.displayHeight, context.scene->settings->backgroundImageSize,
             context.scene->settings->color, alpha, frame.rotation / 90 % 4);
}

std::list<GLuint> NativeBackground::videoTextures() const {
  std::list<GLuint> textures;
  for (const VideoTexture& entry : videoTextures_) textures.push_back(entry.texture);
  return textures;
}

// Returns the frame's RGB texture, converting at most once while the frame stays in the pool. The
// list runs from the most to the least recently used, and its textures remain owned by the pool.
GLuint NativeBackground::videoTexture(const DecodedFrame& frame) {
  // Keyed by the frame's own id: FFmpeg's buffer pool gives a later frame the planes of a freed
  // one, so the first plane's address can name two pictures.
  const std::uint64_t key = frame.id;
  for (auto entry = videoTextures_.begin(); entry != videoTextures_.end(); ++entry) {
    if (entry->frameKey == key) {
      // Splicing moves the list node itself, so the iterator still points to the entry on the next
      // line.
      videoTextures_.splice(videoTextures_.begin(), videoTextures_, entry);
      return entry->texture;
    }
  }
  const GlFunctions& gl = *gl_;
  VideoTexture made;
  if (videoTextures_.size() < kVideoTextures) {
    gl.glGenTextures(1, &made.texture);
    gl.glBindTexture(GL_TEXTURE_2D, made.texture);
    setLinearClamp(gl);
  } else {
    // With the pool full, the least recently used texture is taken over, and its old picture is
    // overwritten by the conversion.
    made = videoTextures_.back();
    videoTextures_.pop_back();
  }
  // Storage is allocated anew just for a change of size, so frames of one clip reuse it.
  if (made.width != frame.width || made.height != frame.height) {
    gl.glBindTexture(GL_TEXTURE_2D, made.texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    made.width = frame.width;
    made.height = frame.height;
  }
  made.frameKey = key;
  convert(frame, made.texture);
  videoTextures_.push_front(made);
  return made.texture;
}

// Uploads the planes of an 8-bit picture with chroma at half size in both directions and draws
// them as RGB into destination. NV12 has U and V interleaved in its second plane; other formats
// are read as three planes.
void NativeBackground::convert(const DecodedFrame& frame, GLuint destination) {
  const GlFunctions& gl = *gl_;
  const AVFrame& picture = *frame.picture;
  // Rounded up, so that an odd size keeps its last chroma sample: 1919 across gives 960.
  const int chromaWidth = (frame.width + 1) / 2;
  const int chromaHeight = (frame.height + 1) / 2;
  const bool nv12 = picture.format == AV_PIX_FMT_NV12;
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  auto upload = [&](int unit, GLenum internal, GLenum format, int rowLength, int width, int height,
                    const std::uint8_t* data) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, planes_[unit]);
    // Decoded rows may be padded beyond the width. GL counts this length in texels, which is why
    // the two-byte NV12 chroma passes half its line size: 1984 bytes are 992 texels.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, data);
  };
  upload(0, GL_R8, GL_RED, picture.linesize[0], frame.width, frame.height, picture.data[0]);
  if (nv12) {
    upload(1, GL_RG8, GL_RG, picture.linesize[1] / 2, chromaWidth, chromaHeight, picture.data[1]);
  } else {
    upload(1, GL_R8, GL_RED, picture.linesize[1], chromaWidth, chromaHeight, picture.data[1]);
    upload(2, GL_R8, GL_RED, picture.linesize[2], chromaWidth, chromaHeight, picture.data[2]);
  }
  // Back to tightly packed rows, which uploads that do not set a row length rely on.
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

  // The weights of red and blue in luma. They stay at these values for a colour space not listed
  // in the switch.
  double kr = 0.299;
  double kb = 0.114;
  switch (frame.colorSpace) {
    case 1:
      kr = 0.2126, kb = 0.0722;
      break;
    case 4:
      kr = 0.3, kb = 0.11;
      break;
    case 7:
      kr = 0.212, kb = 0.087;
      break;
    case 9:
    case 10:
      kr = 0.2627, kb = 0.0593;
      break;
    default:
      break;
  }
  // The three weights add up to 1; with the defaults green gets 0.587.
  const double kg = 1 - kr - kb;
  // Stored column by column, the factors of Y, U and V in turn, as GL reads it with GL_FALSE. With
  // the default weights red is Y + 1.402 V, green Y - 0.344 U - 0.714 V and blue Y + 1.772 U.
  const float matrix[9] = {1,
                           1,
                           1,
                           0,
                           float(-2 * kb * (1 - kb) / kg),
                           float(2 * (1 - kb)),
                           float(2 * (1 - kr)),
                           float(-2 * kr * (1 - kr) / kg),
                           0};
  const bool full = frame.colorRange == 2;
  // Limited range spreads luma over 219 steps from 16 and chroma over 224 steps around 128. Chroma
  // 128 gives 128/224 - 128/224 = 0, and 240 gives 0.5. Full range uses 255 steps with no luma
  // offset.
  const float scale[3] = {full ? 1 / 255.f : 1 / 219.f, full ? 1 / 255.f : 1 / 224.f, full ? 1 / 255.f : 1 / 224.f};
  const float offset[3] = {full ? 0.f : 16 / 219.f, full ? 128 / 255.f : 128 / 224.f, full ? 128 / 255.f : 128 / 224.f};

  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, destination, 0);
  gl.glViewport(0, 0, frame.width, frame.height);
  // The painters leave blending on, while this pass has to replace the old contents of a reused
  // texture.
  gl.glDisable(GL_BLEND);
  gl.glUseProgram(yuvProgram_);
  gl.glUniform1i(gl.glGetUniformLocation(yuvProgram_, "uY"), 0);
  gl.glUniform1i(gl.glGetUniformLocation(yuvProgram_, "uU"), 1);
  // For NV12 the third plane is not uploaded, so uV points to the second one; the shader does not
  // sample it in that case.
  gl.glUniform1i(gl.glGetUniformLocation(yuvProgram_, "uV"), nv12 ? 1 : 2);
  gl.glUniform1i(gl.glGetUniformLocation(yuvProgram_, "uInterleaved"), nv12 ? 1 : 0);
  gl.glUniform2f(gl.glGetUniformLocation(yuvProgram_, "uSize"), float(frame.width), float(frame.height));
  gl.glUniform3fv(gl.glGetUniformLocation(yuvProgram_, "uScale"), 1, scale);
  gl.glUniform3fv(gl.glGetUniformLocation(yuvProgram_, "uOffset"), 1, offset);
  gl.glUniformMatrix3fv(gl.glGetUniformLocation(yuvProgram_, "uMatrix"), 1, GL_FALSE, matrix);
  // The shared vertex shader still needs a rectangle and a canvas; with both at the frame's size
  // the strip covers the whole viewport.
  gl.glUniform4f(gl.glGetUniformLocation(yuvProgram_, "uRect"), 0, 0, float(frame.width), float(frame.height));
  gl.glUniform4f(gl.glGetUniformLocation(yuvProgram_, "uSource"), 0, 0, 1, 1);
  gl.glUniform2f(gl.glGetUniformLocation(yuvProgram_, "uCanvas"), float(frame.width), float(frame.height));
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Later texture calls that do not choose a unit expect the first one.
  gl.glActiveTexture(GL_TEXTURE0);
}

}  // namespace tessaro::audio_engine::video
