/*
 * Shows at most one prepared picture per scene, found by a key made of settings, track and kind.
 * setUp collects the matching file paths; the first draw for a key reads the PNG, premultiplies it
 * and uploads a texture that stays until the layer is destroyed. Later draws only blend the rows
 * that hold visible pixels. A picture that cannot be read or differs in size from the target is
 * skipped without an error.
 */
#include "engine/video/layers/overlay/static_layer.h"

#include <algorithm>

#include "engine/video/gl/images/png_reader.h"
#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// The band copy shader with its offset left at 0: texel for texel.
constexpr const char* kCopyShader =
    "#version 300 es\n"
    "precision highp float;\n"
    "uniform highp sampler2D u_texture;\n"
    "uniform float u_alpha;\n"
    "uniform int u_offset;\n"
    "out vec4 o_color;\n"
    "void main() { o_color = texelFetch(u_texture, ivec2(gl_FragCoord.xy) - ivec2(0, u_offset), 0) * u_alpha; }\n";

}  // namespace

// The name is built from the member, as the parameter has been moved from by then; this relies on
// kind_ being declared before name_.
StaticLayer::StaticLayer(std::string kind) : kind_(std::move(kind)), name_("static " + kind_) {}

StaticLayer::~StaticLayer() {
  if (gl_ == nullptr) return;
  gl_->glDeleteProgram(program_);
  for (auto& [key, picture] : pictures_) {
    if (picture.texture != 0) gl_->glDeleteTextures(1, &picture.texture);
  }
}

bool StaticLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  const std::string suffix = "/" + kind_;
  for (const StaticLayerAsset& asset : setup.spec->assets.staticLayers) {
    // The slash in the suffix makes the whole last part match: "a/b/over" belongs to "over". If an
    // id occurs twice, the later path wins.
    if (asset.id.size() > kind_.size() && asset.id.ends_with(suffix)) images_[asset.id] = asset.path;
  }
  // Having no pictures is a success: no GL objects are made, and drawsBackground then answers
  // false for every scene.
  if (images_.empty()) return true;
  quad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{1});
  return makeProgram(*gl_, kFullScreenVertexShader, kCopyShader, name_, program_, error);
}

// A missing part stays empty but keeps its slash: settings "s1" without a track give "s1//over".
// Asset ids must have exactly this form to be found.
std::string StaticLayer::staticKey(const SceneState& scene) const {
  return (scene.settings != nullptr ? scene.settings->key : std::string()) + "/" +
         (scene.beatTrack != nullptr ? scene.beatTrack->mixRecordKey : std::string()) + "/" + kind_;
}

bool StaticLayer::drawsBackground(const SceneState& scene) const {
  return !images_.empty() && images_.count(staticKey(scene)) != 0;
}

std::unique_ptr<LayerFrame> StaticLayer::prepareFrame(const SceneState&, const FrameInputs&) { return nullptr; }

void StaticLayer::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  const int width = static_cast<int>(context.target->width());
  const int height = static_cast<int>(context.target->height());
  const std::string key = staticKey(*context.scene);
  auto found = pictures_.find(key);
  if (found == pictures_.end()) {
    // The entry is stored before the file is read, so a failed load is remembered as texture 0 and
    // the disk is not read again on each frame.
    found = pictures_.emplace(key, Picture{}).first;
    const auto image = images_.find(key);
    std::string ignored;
    auto picture = image != images_.end() ? readPngFile(image->second, ignored) : std::nullopt;
    // The shader copies texel for texel without scaling, so only an exact size match is usable.
    if (picture && picture->width == width && picture->height == height) {
      const std::size_t rowBytes = std::size_t(width) * 4;
      std::vector<std::uint8_t> flipped(picture->pixels.size());
      // These start values describe an empty range; a fully transparent picture keeps them, ends
      // with firstRow = height and endRow = 0, and is never drawn.
      int first = height;
      int last = -1;
      for (int row = 0; row < height; ++row) {
        const std::uint8_t* source = picture->pixels.data() + std::size_t(row) * rowBytes;
        // GL counts texture rows from the bottom and the picture from the top, so row 0 of 1080
        // goes to row 1079. firstRow and endRow still count from the top.
        std::uint8_t* target = flipped.data() + std::size_t(height - 1 - row) * rowBytes;
        for (std::size_t i = 0; i < rowBytes; i += 4) {
          const unsigned alpha = source[i + 3];
          // Premultiplies with rounding to nearest: colour 201 at alpha 128 gives (25728 + 127) /
          // 255 = 101.
          for (std::size_t c = 0; c < 3; ++c)
            target[i + c] = static_cast<std::uint8_t>((source[i + c] * alpha + 127) / 255);
          target[i + 3] = source[i + 3];
          if (alpha != 0) {
            first = std::min(first, row);
            last = row;
          }
        }
      }
      Picture& entry = found->second;
      entry.firstRow = first;
      entry.endRow = last + 1;
      gl.glGenTextures(1, &entry.texture);
      gl.glBindTexture(GL_TEXTURE_2D, entry.texture);
      gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
      // The default minifying filter expects mipmaps, and without them the texture would be
      // incomplete.
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
  }
  const Picture& picture = found->second;
  if (picture.texture == 0 || picture.firstRow >= picture.endRow) return;
  // Limits the full-screen quad to the visible rows, so a small title does not cost a blend over
  // the whole canvas.
  scissorRows(gl, width, height, picture.firstRow, picture.endRow);
  enablePremultipliedBlend(gl);
  gl.glUseProgram(program_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, picture.texture);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "u_texture"), 0);
  gl.glUniform1f(gl.glGetUniformLocation(program_, "u_alpha"), 1.0f);
  // The single float matches the one-component instance layout from setUp and yields one instance.
  quad_->draw({0});
  resetGlState(gl);
}

}  // namespace tessaro::audio_engine::video
