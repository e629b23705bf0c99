/*
 * Draws the planned overlay elements over a composed frame with two GL programs, one for shape
 * commands and one for textured quads, which share a single unit quad. setUp must succeed before
 * draw, since it stores the GL function table that the drawing helpers and the destructor use.
 * Each draw refreshes the live analysis if needed, has the planner build the instances and paints
 * them in order as shapes, text or a picture. Textures are loaded on first use and cached by
 * record address, and the count of drawn frames decides which may be evicted.
 */
#include "engine/video/elements/gl_elements_layer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/system/files.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/core/system/log.h"
#include "engine/video/elements/element_planner.h"
#include "engine/video/gl/images/png_reader.h"
#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// A picture corner on a whole pixel when nothing scales or turns it.
double snapped(double position, double origin) { return jsmath::round(position - origin) + origin; }

}  // namespace

std::unique_ptr<ElementsLayer> makeElementsLayer(const ExportSpec& spec) {
  // The layer keeps a pointer into the spec instead of a copy, so the spec must outlive it and its
  // elements must stay in place.
  if (!spec.elements || spec.elements->items.empty()) return nullptr;
  return std::make_unique<GlElementsLayer>(&*spec.elements);
}

bool hasElementOfType(const std::vector<ElementItem>& items, const std::string& type) {
  return std::any_of(items.begin(), items.end(), [&](const ElementItem& item) { return item.type == type; });
}

bool anyElementVisibleAt(const std::vector<ElementItem>& items, double beat) {
  return std::any_of(items.begin(), items.end(), [&](const ElementItem& item) {
    // The end is exclusive: an item at beat 16 lasting 8 shows at 16 but not at 24, so an item
    // starting at 24 follows without overlap.
    return item.startBeat <= beat && beat < item.startBeat + item.durationBeats;
  });
}

GlElementsLayer::GlElementsLayer(const OverlayElements* elements) : elements_(elements) {}

GlElementsLayer::~GlElementsLayer() {
  // Without a setUp call there is no function table and nothing was created.
  if (gl_ == nullptr) return;
  gl_->glDeleteProgram(spriteProgram_);
  gl_->glDeleteProgram(shapeProgram_);
  for (auto& [record, entry] : textures_) {
    // A texture of 0 marks a picture that could not be loaded.
    if (entry.texture != 0) gl_->glDeleteTextures(1, &entry.texture);
  }
  gl_->glDeleteBuffers(1, &vertexBuffer_);
  gl_->glDeleteVertexArrays(1, &vertexArray_);
}

// Needs gl_ to be set. An empty shader file is reported like an unreadable one, because both
// arrive here as empty text.
bool GlElementsLayer::buildProgram(const char* name, const std::filesystem::path& vertexPath,
                                   const std::filesystem::path& fragmentPath, GLuint& program, std::string& error) {
  const std::string prefix = std::string("video elements: the ") + name + " program: ";
  const std::string vertex = core::readFileOrEmpty(vertexPath);
  const std::string fragment = core::readFileOrEmpty(fragmentPath);
  for (const auto& [text, path] : {std::pair{&vertex, &vertexPath}, std::pair{&fragment, &fragmentPath}}) {
    if (text->empty()) {
      error = prefix + "cannot read " + core::pathToUtf8(*path);
      return false;
    }
  }
  std::string failure;
  // Both programs read their corner from a_corner, and setUp configures only attribute location 0
  // for the shared quad.
  program = linkProgram(*gl_, vertex, fragment, failure, {"a_corner"});
  if (program == 0) error = prefix + failure;
  return program != 0;
}

bool GlElementsLayer::setUp(const LayerSetup& setup, std::string& error) {
  // Stored before anything is built: buildProgram links through it, and after a failed setUp the
  // destructor needs it to free what was already made.
  gl_ = setup.gl;
  const GlFunctions& gl = *gl_;
  if (!buildProgram("sprite", elements_->spriteVertex, elements_->spriteFragment, spriteProgram_, error) ||
      !buildProgram("shape", elements_->shapeVertex, elements_->shapeFragment, shapeProgram_, error)) {
    return false;
  }
  auto sprite = [&](const char* uniform) { return gl.glGetUniformLocation(spriteProgram_, uniform); };
  // The values fill the struct by position, so this order must match its fields; a swap would
  // compile and set the wrong uniforms.
  sprite_ = {sprite("u_size"),  sprite("u_sprite"),   sprite("u_uv"),    sprite("u_origin"), sprite("u_position"),
             sprite("u_scale"), sprite("u_rotation"), sprite("u_alpha"), sprite("u_texture")};
  auto shape = [&](const char* uniform) { return gl.glGetUniformLocation(shapeProgram_, uniform); };
  shape_ = {shape("u_size"),  shape("u_bounds"), shape("u_kind"),  shape("u_rect"),
            shape("u_inner"), shape("u_circle"), shape("u_arc"),   shape("u_stop"),
            shape("u_from"),  shape("u_radius"), shape("u_color"), shape("u_color2")};
  // Triangle strip order: the first three corners form one triangle and the last three the other.
  // Both programs stretch this unit square to the area they draw.
  static constexpr float kCorners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  gl.glGenVertexArrays(1, &vertexArray_);
  gl.glBindVertexArray(vertexArray_);
  gl.glGenBuffers(1, &vertexBuffer_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
  gl.glEnableVertexAttribArray(0);
  // The vertex array remembers this buffer and layout, so draw only has to bind the vertex array,
  // and the buffer can be unbound below.
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  analysesAudio_ =
      hasElementOfType(elements_->items, "live-waveform") || hasElementOfType(elements_->items, "audio-frame");
  return true;
}

void GlElementsLayer::draw(const GlFunctions& gl, ElementsFrame& frame, const float* samples, std::size_t frames,
                           const Framebuffer& target) {
  // Runs before planning because the shape generators read frame.live, and before the early return
  // so that the analyser also receives the audio of frames in which no element shows.
  if (analysesAudio_) frame.live = analyser_.update(samples, frames, frame.sampleRate, frame.frameSeconds);
  const std::vector<ElementInstance> instances = planElements(*elements_, frame);
  // Nothing to draw leaves the target and the GL state untouched, and the frame is not counted.
  if (instances.empty()) return;
  // Counted before any texture lookup, so textures used in this frame carry the current number and
  // cannot be evicted during it.
  ++framesDrawn_;
  target.bind();
  enablePremultipliedBlend(gl);
  gl.glBindVertexArray(vertexArray_);
  gl.glActiveTexture(GL_TEXTURE0);
  width_ = static_cast<float>(target.width());
  height_ = static_cast<float>(target.height());
  for (const ElementInstance& instance : instances) {
    // Shape commands take precedence over glyphs, and glyphs over a picture; an instance uses just
    // one of the three.
    if (!instance.commands.empty()) {
      drawShapes(instance);
    } else if (instance.glyphs != nullptr) {
      drawText(instance);
    } else if (instance.sprite != nullptr) {
      drawPicture(instance);
    }
  }
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  resetGlState(gl);
}

void GlElementsLayer::drawShapes(const ElementInstance& instance) {
  const GlFunctions& gl = *gl_;
  gl.glUseProgram(shapeProgram_);
  gl.glUniform2f(shape_.size, width_, height_);
  auto vec4 = [](const std::array<double, 4>& v) {
    return std::array<float, 4>{float(v[0]), float(v[1]), float(v[2]), float(v[3])};
  };
  for (const ShapeCommand& command : instance.commands) {
    // Discs and rings do not set rect, so their quad comes from the circle: {100, 50, 40, 4}
    // reaches 44 and covers x from 56 to 144 and y from 6 to 94. For a disc circle[3] is 0.
    std::array<double, 4> bounds = command.rect;
    if (command.kind == ShapeCommand::kDisc || command.kind == ShapeCommand::kRing) {
      const double reach = command.circle[2] + command.circle[3];
      bounds = {command.circle[0] - reach, command.circle[1] - reach, command.circle[0] + reach,
                command.circle[1] + reach};
    }
    gl.glUniform4fv(shape_.bounds, 1, vec4(bounds).data());
    gl.glUniform1i(shape_.kind, command.kind);
    gl.glUniform4fv(shape_.rect, 1, vec4(command.rect).data());
    gl.glUniform4fv(shape_.inner, 1, vec4(command.inner).data());
    gl.glUniform4fv(shape_.circle, 1, vec4(command.circle).data());
    gl.glUniform2f(shape_.arc, float(command.arc[0]), float(command.arc[1]));
    gl.glUniform1f(shape_.stop, float(command.stop));
    gl.glUniform1f(shape_.from, float(command.from));
    gl.glUniform1f(shape_.radius, float(command.circle[2]));
    gl.glUniform4fv(shape_.color, 1, command.colour.data());
    gl.glUniform4fv(shape_.color2, 1, command.colour2.data());
    // One draw call per command keeps the list's order as the painting order, which halos, tracks
    // and knobs depend on.
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
}

// Draws one textured quad whose origin, in sprite pixels, is the point placed at the instance's
// position. Rotation is a separate argument because text passes 0 whatever the instance holds.
void GlElementsLayer::drawSprite(GLuint texture, std::array<float, 2> sprite, std::array<float, 4> uv,
                                 std::array<double, 2> origin, const ElementInstance& instance, double rotation) {
  const GlFunctions& gl = *gl_;
  gl.glUseProgram(spriteProgram_);
  gl.glUniform2f(sprite_.size, width_, height_);
  gl.glUniform2f(sprite_.sprite, sprite[0], sprite[1]);
  gl.glUniform4fv(sprite_.uv, 1, uv.data());
  gl.glUniform2f(sprite_.origin, float(origin[0]), float(origin[1]));
  // Snapping aligns texels with pixels and so avoids blur from linear filtering; a scaled or
  // turned sprite would gain nothing from it. x = 100.3 with origin 12.5 puts the edge at 87.8,
  // which becomes 88, so the position sent is 100.5.
  const bool whole = instance.scale == 1 && rotation == 0;
  gl.glUniform2f(sprite_.position, float(whole ? snapped(instance.x, origin[0]) : instance.x),
                 float(whole ? snapped(instance.y, origin[1]) : instance.y));
  gl.glUniform1f(sprite_.scale, float(instance.scale));
  gl.glUniform1f(sprite_.rotation, float(rotation));
  gl.glUniform1f(sprite_.alpha, float(instance.opacity));
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glUniform1i(sprite_.texture, 0);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void GlElementsLayer::drawPicture(const ElementInstance& instance) {
  const ElementSprite& sprite = *instance.sprite;
  const Texture* picture = texture(&sprite, sprite.path);
  // A picture that cannot be loaded is skipped, and the other elements still draw.
  if (picture == nullptr) return;
  drawSprite(picture->texture, {float(picture->width), float(picture->height)}, {0, 0, 1, 1},
             {sprite.originX, sprite.originY}, instance, instance.rotation);
}

void GlElementsLayer::drawText(const ElementInstance& instance) {
  const ElementGlyphs& glyphs = *instance.glyphs;
  const Texture* atlas = texture(&glyphs, glyphs.atlas);
  if (atlas == nullptr) return;
  const GlyphLayout layout = layoutGlyphText(instance.text, glyphs);
  const double cell = glyphs.cellHeight;
  const double atlasWidth = atlas->width;
  const double atlasHeight = atlas->height;
  // The atlas holds two rows of cells. All of row 0 is drawn before row 1, so a glyph's lower
  // layer never covers the upper layer of its neighbour.
  for (int row = 0; row < 2; ++row) {
    for (const PlacedGlyph& placed : layout.pieces) {
      const GlyphPiece& piece = *placed.piece;
      // Pixel positions in the atlas become fractions of its size: with a cell of 64 in an atlas
      // 128 high, row 1 runs from 0.5 to 1.
      const std::array<float, 4> uv = {float(piece.x / atlasWidth), float(row * cell / atlasHeight),
                                       float((piece.x + piece.width) / atlasWidth),
                                       float((cell + row * cell) / atlasHeight)};
      // Measuring each origin from the middle of the whole text centres it on the instance and
      // lets all pieces scale about that one point. In a 100 wide text, a piece at pen 30 gets
      // origin 20 and begins 20 left of the centre.
      drawSprite(atlas->texture, {float(piece.width), float(cell)}, uv, {layout.width / 2 - placed.pen, cell / 2},
                 instance, 0);
    }
  }
}

// Returns the cached texture for a record or loads it, or null if it cannot be used. The record's
// address is the key, so records must not move while the layer lives. The pointer belongs to the
// cache and should be used within the current frame, since a later load may evict the entry.
const GlElementsLayer::Texture* GlElementsLayer::texture(const void* record, const std::filesystem::path& path) {
  if (auto found = textures_.find(record); found != textures_.end()) {
    found->second.lastUse = framesDrawn_;
    return found->second.texture != 0 ? &found->second : nullptr;
  }
  // The entry is made before reading the file, so a failed load stays behind with texture 0; later
  // lookups return null without reading the file or logging again.
  Texture& entry = textures_[record];
  entry.lastUse = framesDrawn_;
  std::string error;
  auto image = readPngFile(path, error);
  if (!image || image->width <= 0 || image->height <= 0) {
    core::log(core::LogLevel::warning, "video elements: " + core::pathToUtf8(path) + ": " + error);
    return nullptr;
  }
  std::vector<std::uint8_t>& pixels = image->pixels;
  // Blending expects premultiplied colour, and filtering straight alpha would bleed hidden colours
  // into the edges. Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255, so 100.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned alpha = pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * alpha + 127) / 255);
  }
  const GlFunctions& gl = *gl_;
  gl.glGenTextures(1, &entry.texture);
  gl.glBindTexture(GL_TEXTURE_2D, entry.texture);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  entry.width = image->width;
  entry.height = image->height;
  entry.bytes = std::uint64_t(image->width) * std::uint64_t(image->height) * 4;

  // The total already includes the new texture. The least recently used ones go until the budget
  // is met.
  std::uint64_t total = cachedBytes();
  while (total > kTextureBudget) {
    auto oldest = textures_.end();
    for (auto candidate = textures_.begin(); candidate != textures_.end(); ++candidate) {
      // Failed entries hold no texture to free, and those used in this frame, the new one
      // included, may still be needed by the instances being drawn.
      if (candidate->second.texture == 0 || candidate->second.lastUse >= framesDrawn_) continue;
      if (oldest == textures_.end() || candidate->second.lastUse < oldest->second.lastUse) oldest = candidate;
    }
    // With only this frame's textures left, the cache is allowed to exceed the budget.
    if (oldest == textures_.end()) break;
    gl.glDeleteTextures(1, &oldest->second.texture);
    total -= oldest->second.bytes;
    textures_.erase(oldest);
  }
  gl.glBindTexture(GL_TEXTURE_2D, entry.texture);
  return &entry;
}

std::uint64_t GlElementsLayer::cachedBytes() const {
  std::uint64_t total = 0;
  for (const auto& [record, entry] : textures_) total += entry.bytes;
  return total;
}

}  // namespace tessaro::audio_engine::video
