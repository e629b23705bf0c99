#pragma once
// The background of a scene that is no shader scene: a colour, a radial gradient, an image, the
// playing track's album art, or a video (the track's own or a custom one). It keeps its loaded
// images, converted video frames and video players across frames.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "engine/video/gl/images/css_color.h"
#include "engine/video/gl/background_video/decoded_frame.h"
#include "engine/video/gl/background_video/video_player_cache.h"
#include "engine/video/layers/layer.h"

namespace tessaro::audio_engine::video {

class NativeBackground : public Layer {
 public:
  static constexpr std::size_t kVideoTextures = 3;
  static constexpr std::size_t kPlayers = 2;

  explicit NativeBackground(const ExportSpec* spec);

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "background"; }

  // The "video" kind.
  void drawVideo(const LayerContext& context);

  // The textures of the converted video frames, most recently used first.
  std::list<GLuint> videoTextures() const;

 private:
  struct Rect {
    double x, y, width, height;
  };
  struct ImageTexture {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    bool valid = false;
  };
  struct VideoTexture {
    std::uint64_t frameKey = 0;  // the frame's id
    GLuint texture = 0;
    int width = 0;
    int height = 0;
  };

  GLuint buildProgram(const std::string& fragmentSource, std::string& error);
  void setRect(GLuint program, const Rect& rect, const Rect& source);
  void fill(const CssColor& colour, const Rect& rect, double alpha);
  void fillText(const std::string& text, double alpha);
  void drawTexture(GLuint texture, const Rect& rect, double alpha, int quarterTurns = 0);
  // quarterTurns: clockwise quarter turns of the picture (a video's rotation).
  void drawFitted(GLuint texture, double pictureWidth, double pictureHeight, const std::string& mode,
                  const std::string& colour, double alpha, int quarterTurns = 0);
  void drawGradient(const SettingsRecord& settings);
  void drawImage(const SettingsRecord& settings);
  void drawAlbum(const SceneState& scene);
  void drawFrame(const LayerContext& context, const DecodedFrame& frame, double alpha);
  const ImageTexture* loadTexture(const std::string& key, const std::filesystem::path& path);
  const ImageTexture* backgroundImage(const SettingsRecord& settings);
  GLuint videoTexture(const DecodedFrame& frame);
  void convert(const DecodedFrame& frame, GLuint destination);
  Rect canvas() const { return {0, 0, double(canvasWidth_), double(canvasHeight_)}; }

  const ExportSpec* spec_;
  const GlFunctions* gl_ = nullptr;
  int canvasWidth_ = 0;
  int canvasHeight_ = 0;
  GLuint colorProgram_ = 0;
  GLuint imageProgram_ = 0;
  GLuint yuvProgram_ = 0;
  GLuint glowProgram_ = 0;
  GLuint vertexArray_ = 0;
  GLuint framebuffer_ = 0;
  GLuint planes_[3] = {};
  std::map<std::string, ImageTexture> images_;
  std::list<VideoTexture> videoTextures_;  // most recently used first
  VideoPlayerCache players_{kPlayers};
};

}  // namespace tessaro::audio_engine::video
