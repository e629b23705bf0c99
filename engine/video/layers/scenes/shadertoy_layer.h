#pragma once
// The scene layer of the background kind "shadertoy": the application's Shadertoy shaders (a
// mainImage function, optionally render passes with buffers and inputs), chosen per frame on the
// planning thread, the most recent three kept built, drawn into a private picture copied into the
// frame.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/video/gl/drawing/drawing_buffer.h"
#include "engine/video/layers/layer.h"

namespace tessaro::audio_engine::video {

class ShadertoyLayer : public Layer {
 public:
  struct PassInput {
    std::string ctype;
    std::int32_t channel = 0;
    std::string src;
  };

  struct RenderPass {
    std::string name;
    std::string type;
    std::string code;
    std::vector<PassInput> inputs;
  };

  struct ParsedShader {
    bool valid = false;
    bool plainText = false;  // the file is one JSON string: an image pass without inputs
    std::string code;
    std::vector<RenderPass> passes;
    int imagePass = -1;  // the last pass named "Image" or of type "image"
  };

  // A JSON string, or an object whose "renderpass" is an array; anything else is no shader. A
  // member of the wrong type throws the JSON library's type error.
  static ParsedShader parseShader(const std::optional<std::string>& text);

  // The last ten characters of the part of src after its last "/".
  static std::string textureKey(const PassInput& input);
  // The n-th pass of type "buffer" in file order, or fallback when there are not that many.
  static int bufferPassIndex(const ParsedShader& parsed, int n, int fallback);

  // The whole fragment shader of a pass: the Shadertoy uniforms, its samplers (the inputs' own, or
  // four 2D ones without inputs), the output and the entry that calls mainImage.
  static std::string fragmentSource(std::string_view code, const std::vector<PassInput>* inputs);
  static std::string samplerDeclarations(const std::vector<PassInput>& inputs);

  // A raised-cosine average over 2 halfWidth + 1 values; NaN and outside values count 0.
  static void smoothMusic(std::vector<float>& values, int halfWidth);

  static constexpr const char* kVertexShader =
      "#version 300 es\n    in vec4 a_position;\n\n    void main() {\n      gl_Position = a_position;\n    }\n";
  static constexpr const char* kDefaultShader = "ttXXD8";

  struct Channel {
    enum Kind { kNone, kImage, kBuffer, kMusic };
    Kind kind = kNone;
    GLuint texture = 0;
    int bufferIndex = -1;
  };

  struct PassState {
    int index = -1;  // -1: the image pass
    std::vector<PassInput> inputs;
    bool inputsCopied = false;
    std::string code;  // the plain text form's
    GLuint program = 0;
    GLuint vertexBuffer = 0;
    GLuint framebuffer = 0;
    GLuint output = 0;
    GLuint feedback = 0;
    std::array<Channel, 4> channels;
    std::vector<GLuint> images;
    GLint iMouse = -1, iTime = -1, iChannelTime = -1, iTimeDelta = -1, iDate = -1, iFrame = -1;
    std::int32_t frame = 0;
    double lastTime = 0;
    bool failed = false;
  };

  struct ShaderState {
    std::string id;
    ParsedShader parsed;
    std::map<int, std::unique_ptr<PassState>> compiled;
    PassState* image = nullptr;
    std::unique_ptr<PassState> fallback;
  };

  struct ImageData {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string bytes;  // RGBA, top row first
  };

  // The planning thread's choice for one scene view.
  struct Shown : LayerFrame {
    std::string id;
    bool changed = false;
    std::vector<std::string> evicted;
    bool usesAudio = false;
  };

  explicit ShadertoyLayer(const ExportSpec* spec);
  ~ShadertoyLayer() override;

  bool setUp(const LayerSetup& setup, std::string& error) override;
  bool drawsBackground(const SceneState& scene) const override;
  std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) override;
  void draw(const LayerContext& context) override;
  const char* name() const override { return "shadertoy"; }

  // The settings record's string member, or "".
  static std::string settingText(const SettingsRecord& settings, const char* key);
  bool usesAudio(const std::string& id);
  bool isBuilt(const std::string& id) const { return shaders_.count(id) != 0; }
  // Whether some shader of the export draws another picture every frame: it reads the time, the frame
  // count or the date, feeds a buffer back, or listens to the music. Fixed by setUp.
  bool changesEveryFrame() const noexcept { return changesEveryFrame_; }

 private:
  void switchShader(const Shown& shown);
  void releaseShader(ShaderState& state);
  std::unique_ptr<ShaderState> buildShader(const std::string& id);
  PassState* buildPass(ShaderState& state, int index);
  void compilePass(ShaderState& state, PassState& pass);
  void drawPass(ShaderState& state, PassState& pass, double x, bool beatDriven, bool audio, const FrameInputs& inputs);
  void markAudioInputs(const ParsedShader& parsed, int pass, std::set<int>& visited, bool& result);
  void activate(int unit);
  void bind(GLuint texture);

  const ExportSpec* spec_;
  bool changesEveryFrame_ = false;
  std::int32_t width_;
  std::int32_t height_;
  const GlFunctions* gl_ = nullptr;
  std::map<std::string, std::string> shaderTexts_;
  std::map<std::string, ImageData> images_;
  std::map<std::string, std::vector<std::string>> randomLists_;
  std::unique_ptr<DrawingBuffer> target_;
  GLuint vertexArray_ = 0;
  int activeUnit_ = 0;
  std::array<GLuint, 5> boundTextures_{};
  std::vector<float> musicData_;
  GLuint musicTexture_ = 0;
  std::map<std::string, std::unique_ptr<ShaderState>> shaders_;
  ShaderState* current_ = nullptr;
  std::string currentId_;
  std::string shownId_;
  std::vector<std::string> recent_;
  bool currentUsesAudio_ = false;
  bool randomStarted_ = false;
  std::string randomCategory_;
  std::vector<std::string> randomIds_;
  std::size_t randomIndex_ = 0;
  double switchedAt_ = 0;
  double previousMs_ = 0;
  std::map<std::string, bool> audioUse_;
  std::set<std::string> reportedMissing_;
};

}  // namespace tessaro::audio_engine::video
