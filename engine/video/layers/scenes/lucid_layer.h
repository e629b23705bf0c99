#pragma once
// The scene layer of the background kind "lucid": the application's GLSL style programs, fed per
// frame with values from the music (and the track's artwork, analysis data or a portal zoom),
// render into a scene target of the style's size; an output pass draws it into the frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include <map>
#include <optional>
#include <vector>

#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/layers/layer.h"
#include "engine/video/model/lucid_assets.h"

namespace tessaro::audio_engine::video {

// The in-place forward transform of 1024 complex values, twiddles computed per butterfly.
void fft1024(std::array<float, 1024>& real, std::array<float, 1024>& imag);

// The length of (x, y) without overflow or underflow.
double magnitude(double x, double y);

class LucidLayer : public Layer {
 public:
  struct AnalysisInput {
    double time = 0;  // the frame's time in seconds
    double beat = 0;
    bool beatKnown = false;
    double tempo = 120;  // beats per minute, above 0
    double trackTime = 0;
    const float* samples = nullptr;
    std::size_t count = 0;
    std::int32_t sampleRate = 44100;
    bool beatDriven = false;  // the settings' reactOnBeat
  };

  struct AnalysisValues {
    double time = 0;
    double pulse = 0;
    double energy = 0;
    std::array<float, 16> bands{};
    double beatCount = 0;
    double tempo = 0;
    double trackTime = 0;
  };

  // A frequency analyser's byte spectrum of the last 1024 samples (Blackman window, smoothing 0.7,
  // -100 to -30 dB), then bands, bass energy and a beat pulse smoothed in time.
  class Analyser {
   public:
    Analyser();
    AnalysisValues step(const AnalysisInput& in);

    const std::array<float, 512>& byteSpectrum() const noexcept { return byteSpectrum_; }

   private:
    std::array<float, 1024> window_{};
    std::array<float, 1024> real_{};
    std::array<float, 1024> imag_{};
    std::array<float, 512> magnitudes_{};
    std::array<float, 512> byteSpectrum_{};
    std::array<float, 16> bands_{};
    double lastTime_ = 0;
    bool started_ = false;
    double pulse_ = 0;
    double energy_ = 0;
  };

  // The portal uniforms of one frame; slot j describes scene (current + j) mod 4.
  struct PortalBlock {
    std::array<float, 16> windows{};
    std::array<float, 16> tiles{};
    std::array<float, 8> entries{};
    std::array<float, 16> masks{};
    std::array<float, 16> bounds{};
    std::array<float, 96> contours{};
    double imageAspect = 1;
    double centerX = 0;
    double centerY = 0;
    double zoom = 1;
    int current = 0;
  };

  // The three raw analysis files of a track; valid when each holds exactly its texture's bytes.
  struct AnalysisFiles {
    std::string spectrogram;  // columns x 128 by rows x 2048, one byte a texel
    std::string envelope;     // columns by rows x 2048, four bytes a texel
    std::string levels;       // 128 by 1, two bytes a texel
    bool valid = false;

    // The sizes checked in 64 bits without overflow, so no texture is uploaded from fewer bytes
    // than it needs.
    static AnalysisFiles fromBytes(std::string spectrogram, std::string envelope, std::string levels,
                                   std::int32_t columns, std::int32_t rows);
  };

  struct AnalysisTextures {
    GLuint spectrogram = 0;
    GLuint envelope = 0;
    GLuint levels = 0;
    double rate = 0;
    double frames = 0;
    std::int32_t blocks = 1;
    std::int32_t rows = 1;
  };

  // At most two entries, least recently used first; the one pushed out is released.
  template <typename Value>
  class RecentCache {
   public:
    explicit RecentCache(std::function<void(Value&)> release) : release_(std::move(release)) {}
    RecentCache(const RecentCache&) = delete;
    RecentCache& operator=(const RecentCache&) = delete;
    ~RecentCache() {
      for (auto& entry : entries_) release_(entry.second);
    }

    Value& lookUp(const std::string& key, const std::function<Value()>& make) {
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (entry->first == key) {
          entries_.splice(entries_.end(), entries_, entry);
          return entries_.back().second;
        }
      }
      entries_.emplace_back(key, make());
      while (entries_.size() > 2) {
        release_(entries_.front().second);
        entries_.pop_front();
      }
      return entries_.back().second;
    }
    const std::list<std::pair<std::string, Value>>& entries() const noexcept { return entries_; }

   private:
    std::function<void(Value&)> release_;
    std::list<std::pair<std::string, Value>> entries_;
  };

  // A PNG as a mipmapped texture (GL_SRGB8_ALPHA8 or GL_RGBA8); 0 for an empty path, or with a
  // warning for a picture that cannot be read.
  static GLuint loadImageTexture(const GlFunctions& gl, const std::filesystem::path& path, bool sRGB, bool flipRows,
                                 bool nearest);
  static std::shared_ptr<const AnalysisFiles> loadAnalysisFiles(const std::string& trackKey,
                                                                const LucidAnalysis& entry);
  static GLuint uploadAnalysisTexture(const GlFunctions& gl, const std::string& bytes, int width, int height,
                                      int channels);
  // files none: read now (on the drawing thread).
  static AnalysisTextures makeAnalysisTextures(const GlFunctions& gl, const std::string& trackKey,
                                               const LucidAnalysis& entry, std::shared_ptr<const AnalysisFiles> files);
  static AnalysisTextures makeFallbackAnalysisTextures(const GlFunctions& gl);
  static void deleteAnalysisTextures(const GlFunctions& gl, AnalysisTextures& textures);

  // The zoom at which every scene's opening fills the view; at least 2.8.
  static double portalMaxZoom(const LucidPortal& portal);
  // time is the analysis time base; aspect the picture's width / height.
  static PortalBlock portalView(const LucidPortal& portal, double time, double aspect);

  struct Target {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string drawnStyle;  // the style whose scene the texture holds; empty: none
  };

  // What prepareFrame computes for draw, on the planning thread.
  struct Frame : LayerFrame {
    std::string styleName;
    const LucidStyle* style = nullptr;  // null: the frame draws nothing
    std::array<float, 4> styleColor{};
    AnalysisValues values;
    PortalBlock portal;
    bool dreamReady = false;
    bool halfRateRepeat = false;
    std::shared_ptr<const AnalysisFiles> analysisFiles;
  };

  explicit LucidLayer(const ExportSpec* spec);
  ~LucidLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "lucid"; }

  const Target& target(bool outgoing) const { return targets_[outgoing ? 1 : 0]; }
  bool hasProgram(const std::string& styleId) const { return programs_.count(styleId) != 0; }

 private:
  GLint uniformLocation(GLuint program, const char* name);
  void setSceneUniforms(GLuint program, const Frame& frame, const LucidStyle& style, const SceneState& scene);
  void prepareTarget(Target& target, const LucidStyle& style);

  const ExportSpec* spec_;
  const LucidAssets* assets_;
  const GlFunctions* gl_ = nullptr;
  GLuint vertexArray_ = 0;
  GLuint vertexBuffer_ = 0;
  GLuint outputProgram_ = 0;
  std::map<std::string, GLuint> programs_;
  GLuint glyphs_ = 0;
  std::array<Target, 2> targets_;
  RecentCache<GLuint> artworkTextures_;
  RecentCache<GLuint> atlasTextures_;
  RecentCache<AnalysisTextures> analysisTextures_;
  RecentCache<std::shared_ptr<const AnalysisFiles>> analysisFiles_;
  std::optional<AnalysisTextures> fallbackAnalysis_;
  std::map<GLuint, std::map<std::string, GLint>> uniforms_;
  std::array<Analyser, 2> analysers_;
  std::array<float, 1024> audioWindow_{};
};

}  // namespace tessaro::audio_engine::video
