#pragma once
// The overlay elements drawn with OpenGL ES: shape commands with the shape program, pictures and
// glyph text with the sprite program, from the application's four shader files; pictures and
// atlases are cached as textures within a budget.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/video/elements/element_instance.h"
#include "engine/video/elements/elements_layer.h"
#include "engine/video/elements/live_audio_analyser.h"
#include "engine/video/model/overlay_elements.h"

namespace tessaro::audio_engine::video {

class GlElementsLayer : public ElementsLayer {
 public:
  static constexpr std::uint64_t kTextureBudget = 268435456;  // 256 MiB

  explicit GlElementsLayer(const OverlayElements* elements);
  ~GlElementsLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  void draw(const GlFunctions& gl, ElementsFrame& frame, const float* samples, std::size_t frames,
            const Framebuffer& target) override;

  std::uint64_t framesDrawn() const noexcept { return framesDrawn_; }
  // The bytes of the cached textures, and whether a record's picture is cached.
  std::uint64_t cachedBytes() const;
  bool caches(const void* record) const { return textures_.count(record) != 0; }

 private:
  struct Texture {
    GLuint texture = 0;  // 0: the file failed and is not read again
    int width = 0;
    int height = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lastUse = 0;
  };
  struct SpriteUniforms {
    GLint size, sprite, uv, origin, position, scale, rotation, alpha, texture;
  };
  struct ShapeUniforms {
    GLint size, bounds, kind, rect, inner, circle, arc, stop, from, radius, color, color2;
  };

  bool buildProgram(const char* name, const std::filesystem::path& vertexPath,
                    const std::filesystem::path& fragmentPath, GLuint& program, std::string& error);
  const Texture* texture(const void* record, const std::filesystem::path& path);
  void drawShapes(const ElementInstance& instance);
  void drawPicture(const ElementInstance& instance);
  void drawText(const ElementInstance& instance);
  void drawSprite(GLuint texture, std::array<float, 2> sprite, std::array<float, 4> uv, std::array<double, 2> origin,
                  const ElementInstance& instance, double rotation);

  const OverlayElements* elements_;
  const GlFunctions* gl_ = nullptr;
  GLuint spriteProgram_ = 0;
  GLuint shapeProgram_ = 0;
  SpriteUniforms sprite_{};
  ShapeUniforms shape_{};
  GLuint vertexArray_ = 0;
  GLuint vertexBuffer_ = 0;
  float width_ = 0;
  float height_ = 0;
  bool analysesAudio_ = false;
  LiveAudioAnalyser analyser_;
  std::map<const void*, Texture> textures_;
  std::uint64_t framesDrawn_ = 0;
};

}  // namespace tessaro::audio_engine::video
