/*
 * Runs a Shadertoy shader with its buffer passes into a drawing buffer of the layer's own, then
 * blits the result onto the context's target. setUp() must come first and loads shader texts and
 * images into memory. For each frame prepareFrame() chooses the shader id and records in a Shown
 * what changed and what to drop, without GL calls; draw() acts on that record, compiling a shader
 * when it is first shown and keeping it until it is evicted. Compilation walks from the image pass
 * through the buffers it reads. Texture bindings are mirrored in boundTextures_, so draw() can put
 * them back.
 */
#include "engine/video/layers/scenes/shadertoy_layer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/core/system/files.h"
#include "engine/core/system/log.h"
#include "engine/video/gl/drawing/shader_program.h"

namespace tessaro::audio_engine::video {
namespace {

// Two triangles in clip space, as x, y pairs, that together cover the whole viewport; the fragment
// shader does the rest.
constexpr float kTriangles[12] = {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};

void warn(const std::string& text) { core::log(core::LogLevel::warning, text); }

std::string shaderName(const std::string& id) { return "video export: Shadertoy shader '" + id + "'"; }

// Read from the shader file's text: the uniforms that move a picture on, and the inputs that feed it
// (a buffer pass draws over its own last picture, music changes with the audio).
bool drawsAnotherPictureEachFrame(const std::string& text) {
  // A plain substring search, so a word inside a comment counts too and the answer leans towards
  // yes. "iTime" also finds iTimeDelta, but not iChannelTime, which needs its own entry. The last
  // three carry their quotes, to match whole quoted values in the text and not a variable called
  // buffer.
  for (const char* word : {"iTime", "iFrame", "iDate", "iChannelTime", "\"buffer\"", "\"music\"", "\"mic\""}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Reads the size through the pointer at once, so spec must not be null; it is not owned and has to
// outlive the layer.
ShadertoyLayer::ShadertoyLayer(const ExportSpec* spec)
    : spec_(spec), width_(spec->encoder.width), height_(spec->encoder.height) {}

// Without setUp() there is no GL table and nothing was made, hence the early return. Otherwise the
// GL context must still be current here, as all objects are deleted through it.
ShadertoyLayer::~ShadertoyLayer() {
  if (gl_ == nullptr) return;
  for (auto& [id, state] : shaders_) releaseShader(*state);
  if (musicTexture_ != 0) gl_->glDeleteTextures(1, &musicTexture_);
  if (vertexArray_ != 0) gl_->glDeleteVertexArrays(1, &vertexArray_);
  target_.reset();
}

// Loads everything up front, so a shader file that is empty or an image of the wrong size stops
// the export here with a message. On failure the GL objects below are not made yet.
bool ShadertoyLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  if (const auto& assets = spec_->assets.shadertoy) {
    for (const auto& [id, path] : assets->shaders) {
      std::string text = core::readFileOrEmpty(path);
      if (text.empty()) {
        error = "shadertoy: the shader " + id + " has no file";
        return false;
      }
      // One moving shader among those sent is enough to set the flag for the whole layer,
      // whichever shader is shown later.
      changesEveryFrame_ = changesEveryFrame_ || drawsAnotherPictureEachFrame(text);
      shaderTexts_[id] = std::move(text);
    }
    for (const auto& [key, texture] : assets->textures) {
      std::string bytes = core::readFileOrEmpty(texture.path);
      // Four bytes per pixel: a 512x256 image must have 524288 bytes. The product is taken in 64
      // bits, since 40000x40000 would already overflow 32. The signs are tested apart from it,
      // because two negative sides multiply to a positive size. compilePass() relies on this match
      // when it copies rows.
      const std::int64_t expected = std::int64_t(texture.width) * std::int64_t(texture.height) * 4;
      if (texture.width < 0 || texture.height < 0 || std::int64_t(bytes.size()) != expected) {
        error = "shadertoy: the texture " + key + " is not " + std::to_string(texture.width) + "x" +
                std::to_string(texture.height) + " RGBA";
        return false;
      }
      images_[key] = {texture.width, texture.height, std::move(bytes)};
    }
    randomLists_ = assets->random;
  }
  target_ = std::make_unique<DrawingBuffer>(gl_, std::uint32_t(width_), std::uint32_t(height_));
  gl_->glGenVertexArrays(1, &vertexArray_);
  // Room for a texture of 1024x2 RGBA texels: 4096 floats of spectrum in the first row, 4096 for
  // the waveform in the second.
  musicData_.assign(8192, 0.0f);
  return true;
}

bool ShadertoyLayer::drawsBackground(const SceneState& scene) const {
  return scene.settings != nullptr && scene.settings->background == "shadertoy";
}

// Parses with exceptions off, so malformed JSON gives a discarded value that is no object. That, a
// missing key and a value that is not a string all end as an empty text, which prepareFrame()
// turns into the default shader when it asks for the id.
std::string ShadertoyLayer::settingText(const SettingsRecord& settings, const char* key) {
  const nlohmann::json document = nlohmann::json::parse(settings.json, nullptr, false);
  if (!document.is_object() || !document.contains(key) || !document.at(key).is_string()) return "";
  return document.at(key).get<std::string>();
}

// Advances the layer's own state (random position, current id, recent list), so calls must follow
// the order of the frames. The result tells draw() what to build and release.
std::unique_ptr<LayerFrame> ShadertoyLayer::prepareFrame(const SceneState& scene, const FrameInputs& inputs) {
  static const SettingsRecord kNoSettings;
  const SettingsRecord& settings = scene.settings != nullptr ? *scene.settings : kNoSettings;
  std::string id = settingText(settings, "shaderToyId");
  previousMs_ = inputs.frame.seconds * 1000;
  if (id == "random") {
    const std::string category = settingText(settings, "shaderToyCategory");
    // The list starts over on first use or when the category changes. An outgoing scene may not do
    // this: with two scenes of different categories in a transition, each would otherwise reset
    // the other's list on every frame.
    if ((!randomStarted_ || category != randomCategory_) && !scene.outgoing) {
      randomStarted_ = true;
      randomCategory_ = category;
      const auto list = randomLists_.find(category);
      randomIds_ = list != randomLists_.end() ? list->second : std::vector<std::string>();
      switchedAt_ = 0;
      randomIndex_ = 0;
    }
    if (randomIds_.empty()) {
      id = kDefaultShader;
    } else {
      // Beats as the visualizer counts them: one step per four bars of the cycle length.
      const double beat = inputs.frame.beat;
      // With a cycle length of 4 a step takes 16 beats: after a switch at beat 32 the next comes
      // on the first frame at 48 or later. The absolute difference also allows a step when the
      // beat has jumped back, here to 16 or before. A length of zero or less holds the current
      // shader.
      if (settings.animationCycleLength > 0 && std::abs(beat - switchedAt_) >= 4.0 * settings.animationCycleLength) {
        randomIndex_ = (randomIndex_ + 1) % randomIds_.size();
        switchedAt_ = beat;
      }
      id = randomIds_[randomIndex_ % randomIds_.size()];
    }
  }
  if (id.empty()) id = kDefaultShader;
  auto shown = std::make_unique<Shown>();
  shown->id = id;
  // currentId_ is the id last asked for, shownId_ the one last found among the texts. They differ
  // while a missing shader is asked for and the one before it stays on screen.
  if (id != currentId_) {
    if (shaderTexts_.count(id) != 0) {
      shown->changed = true;
      currentId_ = id;
      const std::string previous = shownId_;
      shownId_ = id;
      if (std::find(recent_.begin(), recent_.end(), id) == recent_.end()) {
        const std::size_t rounds = recent_.size();
        // Makes room so that at most three ids stay, sparing the one shown until now. With A, B, C
        // kept, C shown and D new, A is evicted and B, C, D remain. Were A the shown one, it would
        // move to the back, B would go, and C, A, D remain. The bound on rounds ends the loop even
        // if no id can be evicted.
        for (std::size_t round = 0; round < rounds && recent_.size() >= 3; ++round) {
          const std::string first = recent_.front();
          recent_.erase(recent_.begin());
          if (first == previous) {
            recent_.push_back(first);
          } else {
            // The id is only noted here; its GL objects are deleted by switchShader() during
            // draw().
            shown->evicted.push_back(first);
          }
        }
        recent_.push_back(id);
      }
      currentUsesAudio_ = usesAudio(id);
    } else {
      if (reportedMissing_.insert(id).second) warn(shaderName(id) + " was not sent; the shader before it goes on");
      // Remembering the missing id keeps this branch from running again on the next frame. changed
      // stays false and currentUsesAudio_ is untouched, so draw() carries on with the earlier
      // shader, or with black if there was none.
      currentId_ = id;
    }
  }
  shown->usesAudio = currentUsesAudio_;
  return shown;
}

// Tells whether the image pass, or a buffer it reads directly or through others, takes music or
// microphone input. The answer is cached per id, since the text has to be parsed for it.
// Plain-text and invalid shaders have no input list and count as silent.
bool ShadertoyLayer::usesAudio(const std::string& id) {
  if (auto cached = audioUse_.find(id); cached != audioUse_.end()) return cached->second;
  const auto text = shaderTexts_.find(id);
  const ParsedShader parsed =
      parseShader(text != shaderTexts_.end() ? std::optional<std::string>(text->second) : std::nullopt);
  bool result = false;
  if (parsed.valid && !parsed.plainText) {
    std::set<int> visited;
    markAudioInputs(parsed, -1, visited, result);
  }
  audioUse_[id] = result;
  return result;
}

// Follows the same path as compilePass(), starting at the image pass for a negative index. For an
// image pass that reads buffer A, where A reads itself and music, it visits the image pass, then
// A, skips A's own input as visited, and sets result at the music input.
void ShadertoyLayer::markAudioInputs(const ParsedShader& parsed, int pass, std::set<int>& visited, bool& result) {
  if (pass < 0) pass = parsed.imagePass;
  if (pass < 0 || pass >= static_cast<int>(parsed.passes.size())) return;
  visited.insert(pass);
  for (const PassInput& input : parsed.passes[std::size_t(pass)].inputs) {
    if (input.ctype == "texture") {
      // compilePass() gives up on a pass at a missing image, so the inputs after it are not looked
      // at here either. What was found before stays in result.
      if (images_.count(textureKey(input)) == 0) return;
    } else if (input.ctype == "buffer") {
      const int next = bufferPassIndex(parsed, input.channel, pass);
      if (visited.count(next) == 0) markAudioInputs(parsed, next, visited, result);
    } else if (input.ctype == "music" || input.ctype == "mic") {
      result = true;
    }
  }
}

void ShadertoyLayer::activate(int unit) {
  activeUnit_ = unit;
  gl_->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
}

// Texture binds go through here so that boundTextures_ matches what the layer expects on each
// unit; draw() restores from that table. A direct glBindTexture elsewhere would be undone on the
// next frame.
void ShadertoyLayer::bind(GLuint texture) {
  gl_->glBindTexture(GL_TEXTURE_2D, texture);
  if (activeUnit_ >= 0 && activeUnit_ < int(boundTextures_.size())) boundTextures_[std::size_t(activeUnit_)] = texture;
}

// Always returns a state with an image pass, marked failed if it cannot be drawn. The broken
// shader is thus kept like a good one and its warning is not repeated on every frame. image points
// into fallback or compiled, which own the pass.
std::unique_ptr<ShadertoyLayer::ShaderState> ShadertoyLayer::buildShader(const std::string& id) {
  auto state = std::make_unique<ShaderState>();
  state->id = id;
  const auto text = shaderTexts_.find(id);
  state->parsed = parseShader(text != shaderTexts_.end() ? std::optional<std::string>(text->second) : std::nullopt);
  if (state->parsed.valid && state->parsed.plainText) {
    state->fallback = std::make_unique<PassState>();
    state->fallback->code = state->parsed.code;
    state->image = state->fallback.get();
    compilePass(*state, *state->image);
  } else if (state->parsed.valid) {
    state->image = buildPass(*state, -1);
  } else {
    warn(shaderName(id) + " is not a shader; drawn black");
    state->fallback = std::make_unique<PassState>();
    state->fallback->failed = true;
    state->image = state->fallback.get();
  }
  return state;
}

// An index of -1 means the image pass and is kept in pass->index, where drawPass() uses it to know
// that the buffers must be drawn first. The returned pointer is owned by the state.
ShadertoyLayer::PassState* ShadertoyLayer::buildPass(ShaderState& state, int index) {
  auto pass = std::make_unique<PassState>();
  pass->index = index;
  const int i = index < 0 ? state.parsed.imagePass : index;
  if (i < 0 || i >= static_cast<int>(state.parsed.passes.size())) {
    pass->failed = true;
    warn(shaderName(state.id) + " has no image pass; drawn black");
    state.fallback = std::move(pass);
    return state.fallback.get();
  }
  PassState* made = pass.get();
  // Registered before it is compiled: a buffer that reads itself, or two that read each other,
  // then find the entry in compiled and the recursion ends.
  state.compiled[i] = std::move(pass);
  compilePass(state, *made);
  return made;
}

// Sets up the inputs first, which may compile further passes, and the program of this pass
// afterwards. On failure it marks the pass and returns; textures made until then are already
// listed in pass.images and are freed by releaseShader().
void ShadertoyLayer::compilePass(ShaderState& state, PassState& pass) {
  const GlFunctions& gl = *gl_;
  const int i = pass.index < 0 ? state.parsed.imagePass : pass.index;
  std::string code = pass.code;
  if (!state.parsed.plainText) {
    const RenderPass& own = state.parsed.passes[std::size_t(i)];
    code = own.code;
    for (const RenderPass& common : state.parsed.passes) {
      // Shared code goes in front, because GLSL needs functions and constants declared before
      // their use.
      if (common.name == "Common") code = common.code + "\n" + code;
    }
    pass.inputs = own.inputs;
    pass.inputsCopied = true;
    for (const PassInput& input : pass.inputs) {
      // An input with a channel outside 0 to 3 has no sampler. Its resources are still made, but
      // no channel points to them.
      Channel* channel = input.channel >= 0 && input.channel < 4 ? &pass.channels[std::size_t(input.channel)] : nullptr;
      if (input.ctype == "texture") {
        const std::string key = textureKey(input);
        const auto image = images_.find(key);
        if (image == images_.end()) {
          pass.failed = true;
          warn(shaderName(state.id) + " reads the image " + key + ", which the app did not send; drawn black");
          return;
        }
        const ImageData& data = image->second;
        std::string flipped(data.bytes.size(), '\0');
        const std::size_t rowBytes = std::size_t(data.width) * 4;
        // glTexImage2D takes the first row as the one at t = 0. The rows are reversed, so with a
        // height of 256 row 0 of the file becomes row 255 and the last row lies at t = 0.
        for (std::int32_t row = 0; row < data.height; ++row) {
          std::copy_n(data.bytes.data() + std::size_t(row) * rowBytes, rowBytes,
                      flipped.data() + std::size_t(data.height - 1 - row) * rowBytes);
        }
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        bind(texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, data.width, data.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        flipped.data());
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        // The minifying filter reads mipmaps; without them the texture would be incomplete and
        // sample as black.
        gl.glGenerateMipmap(GL_TEXTURE_2D);
        pass.images.push_back(texture);
        if (channel != nullptr) *channel = {Channel::kImage, texture, -1};
      } else if (input.ctype == "buffer") {
        const int j = bufferPassIndex(state.parsed, input.channel, i);
        // A buffer read by several passes is built once and its output shared.
        if (state.compiled.count(j) == 0) {
          GLuint output = 0;
          gl.glGenTextures(1, &output);
          bind(output);
          gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
          gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
          gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
          gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
          GLuint framebuffer = 0;
          gl.glGenFramebuffers(1, &framebuffer);
          gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
          gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
          PassState* buffer = buildPass(state, j);
          buffer->framebuffer = framebuffer;
          buffer->output = output;
        }
        // Stores the pass index and not the texture: in a buffer that reads itself this line runs
        // before buildPass() has returned and output has been assigned. drawPass() looks the
        // texture up.
        if (channel != nullptr) *channel = {Channel::kBuffer, 0, j};
      } else if (input.ctype == "music" || input.ctype == "mic") {
        if (channel != nullptr) *channel = {Channel::kMusic, 0, -1};
      }
    }
  }
  const std::string source = fragmentSource(code, pass.inputsCopied ? &pass.inputs : nullptr);
  std::string failure;
  const GLuint program = linkProgram(gl, kVertexShader, source, failure, {"aPos"});
  if (program == 0) {
    pass.failed = true;
    const std::string passName =
        state.parsed.plainText ? "" : " pass '" + state.parsed.passes[std::size_t(i)].name + "'";
    warn(shaderName(state.id) + passName + " does not compile; drawn black: " + failure);
    return;
  }
  pass.program = program;
  // glUniform calls act on the program in use. This has to follow the input loop, where compiling
  // a buffer puts that buffer's program in use.
  gl.glUseProgram(program);
  const GLint position = gl.glGetAttribLocation(program, "a_position");
  gl.glGenBuffers(1, &pass.vertexBuffer);
  gl.glBindBuffer(GL_ARRAY_BUFFER, pass.vertexBuffer);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kTriangles, kTriangles, GL_STATIC_DRAW);
  // A uniform the shader does not use gets location -1, which glUniform calls ignore, so
  // drawPass() sets them all without checks.
  pass.iMouse = gl.glGetUniformLocation(program, "iMouse");
  pass.iTime = gl.glGetUniformLocation(program, "iTime");
  pass.iChannelTime = gl.glGetUniformLocation(program, "iChannelTime");
  pass.iTimeDelta = gl.glGetUniformLocation(program, "iTimeDelta");
  pass.iDate = gl.glGetUniformLocation(program, "iDate");
  pass.iFrame = gl.glGetUniformLocation(program, "iFrame");
  gl.glUniform3f(gl.glGetUniformLocation(program, "iResolution"), float(width_), float(height_), 1.0f);
  const float resolutions[12] = {float(width_), float(height_), 0, float(width_), float(height_), 0,
                                 float(width_), float(height_), 0, float(width_), float(height_), 0};
  gl.glUniform3fv(gl.glGetUniformLocation(program, "iChannelResolution"), 4, resolutions);
  gl.glUniform1f(gl.glGetUniformLocation(program, "iSampleRate"), 44100.0f);
  gl.glUniform1f(gl.glGetUniformLocation(program, "iFrameRate"), 21.0f);
  gl.glBindVertexArray(vertexArray_);
  if (position >= 0) {
    gl.glEnableVertexAttribArray(GLuint(position));
    gl.glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  pass.lastTime = 0;
  for (int unit = 0; unit < 4; ++unit) {
    const std::string sampler = "iChannel" + std::to_string(unit);
    gl.glUniform1i(gl.glGetUniformLocation(program, sampler.c_str()), unit);
  }
}

// x is the time in beats or seconds, before any shaping. Buffer passes run from the image pass's
// call in ascending index order, so the image pass samples what they drew for this frame. A failed
// buffer is skipped alone and the others go on.
void ShadertoyLayer::drawPass(ShaderState& state, PassState& pass, double x, bool beatDriven, bool audio,
                              const FrameInputs& inputs) {
  const GlFunctions& gl = *gl_;
  if (pass.failed || pass.program == 0) return;
  if (pass.index == -1) {
    for (auto& [index, other] : state.compiled) {
      if (other.get() != &pass) drawPass(state, *other, x, beatDriven, audio, inputs);
    }
  }
  gl.glUseProgram(pass.program);
  // Makes time surge once per beat without ever running back. Beat 1.85 gives 2.65, beat 2.35
  // gives 2.75 and beat 2.85 gives 3.65: half a beat at a fifth of the speed, then half a beat at
  // 1.8 times. The buffers were called above with the unshaped x, since each pass applies this
  // itself.
  if (beatDriven) x = (std::abs(std::fmod(x + 0.15, 1.0) - 0.5) + 0.5) * 0.8 + x;
  gl.glUniform4f(pass.iMouse, 0, 0, 0, 0);
  gl.glUniform1f(pass.iTime, float(x));
  gl.glUniform2f(pass.iChannelTime, float(x), float(x));
  gl.glUniform1f(pass.iTimeDelta, float(x - pass.lastTime));
  double year = 0, month = 0, weekday = 0;
  // A date sent with the assets replaces the clock, so the picture does not depend on the day of
  // the export.
  if (spec_->assets.shadertoy && spec_->assets.shadertoy->date) {
    const ShadertoyDate& date = *spec_->assets.shadertoy->date;
    year = date.year;
    month = date.month;
    weekday = date.weekday;
  } else {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon;
    weekday = local.tm_wday;
  }
  gl.glUniform4f(pass.iDate, float(year), float(month), float(weekday), float(x));
  gl.glUniform1i(pass.iFrame, pass.frame);
  // Counts the draws of this pass, not the frames of the video; a shader built again after
  // eviction has a new PassState.
  ++pass.frame;
  if (audio) {
    const auto& spectrum = inputs.analysis.spectrumLeft;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t k = 0; k < 4096; ++k) {
      // Spreads each spectrum bin over five values, starting at bin 10: k = 0 to 2 read bin 10, k
      // = 3 to 7 read bin 11, and k = 4095 reads bin 829. Bins past the end of the spectrum become
      // NaN.
      const auto m = static_cast<std::size_t>(std::floor(double(k) / 5 + 0.5)) + 10;
      musicData_[k] = m < spectrum.size() ? spectrum[m] * 0.125f : nan;
    }
    smoothMusic(musicData_, 6);
    const auto& samples = inputs.analysis.samplesLeft;
    // Written after the smoothing, so the samples reach the texture as they are. Each texel of the
    // second row takes two neighbours in red and green: texel 3 holds samples 6 and 7, and 1024
    // texels cover 2048 samples.
    for (std::size_t t = 0; t < 1024; ++t) {
      musicData_[4096 + 4 * t] = 2 * t < samples.size() ? samples[2 * t] : nan;
      musicData_[4096 + 4 * t + 1] = 2 * t + 1 < samples.size() ? samples[2 * t + 1] : nan;
    }
  }
  for (int i = 0; i < 4; ++i) {
    const Channel& channel = pass.channels[std::size_t(i)];
    // The unit keeps whatever texture was bound to it before, which is one reason the bindings are
    // mirrored and restored.
    if (channel.kind == Channel::kNone) continue;
    activate(i);
    GLuint texture = 0;
    if (channel.kind == Channel::kImage) {
      texture = channel.texture;
    } else if (channel.kind == Channel::kMusic) {
      const GLsizei rows = GLsizei(musicData_.size() / 4096);
      // One texture serves all passes and shaders. It is allocated on first use and afterwards
      // only refilled, which works because musicData_ keeps its size.
      if (musicTexture_ == 0) {
        gl.glGenTextures(1, &musicTexture_);
        bind(musicTexture_);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1024, rows, 0, GL_RGBA, GL_FLOAT, musicData_.data());
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      } else {
        bind(musicTexture_);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, rows, GL_RGBA, GL_FLOAT, musicData_.data());
      }
      texture = musicTexture_;
    } else {
      const auto buffer = state.compiled.find(channel.bufferIndex);
      texture = buffer != state.compiled.end() ? buffer->second->output : 0;
    }
    // Sampling a texture while drawing into it is undefined in GL. A pass that reads its own
    // output gets a copy instead, refreshed after each draw at the end of this method, and so sees
    // its previous picture.
    if (pass.output != 0 && texture == pass.output) {
      if (pass.feedback == 0) {
        gl.glGenTextures(1, &pass.feedback);
        bind(pass.feedback);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      }
      texture = pass.feedback;
    }
    bind(texture);
  }
  pass.lastTime = x;
  gl.glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer != 0 ? pass.framebuffer : target_->framebuffer());
  gl.glDrawArrays(GL_TRIANGLES, 0, 6);
  if (pass.feedback != 0) {
    bind(pass.feedback);
    // Copies from the framebuffer bound for the draw above, so no other may be bound in between.
    gl.glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width_, height_, 0);
  }
}

// Frees the GL objects of all passes but not the state itself, which the caller erases or lets go.
// The state must not be drawn afterwards.
void ShadertoyLayer::releaseShader(ShaderState& state) {
  const GlFunctions& gl = *gl_;
  std::vector<GLuint> deleted;
  auto release = [&](PassState& pass) {
    for (GLuint image : pass.images) deleted.push_back(image);
    gl.glDeleteTextures(GLsizei(pass.images.size()), pass.images.data());
    for (GLuint texture : {pass.output, pass.feedback}) {
      if (texture != 0) {
        gl.glDeleteTextures(1, &texture);
        deleted.push_back(texture);
      }
    }
    if (pass.framebuffer != 0) gl.glDeleteFramebuffers(1, &pass.framebuffer);
    if (pass.vertexBuffer != 0) gl.glDeleteBuffers(1, &pass.vertexBuffer);
    if (pass.program != 0) gl.glDeleteProgram(pass.program);
  };
  if (state.fallback) release(*state.fallback);
  for (auto& [index, pass] : state.compiled) release(*pass);
  // GL may hand out a deleted name again for a new texture. A stale entry here would make draw()
  // bind that unrelated texture, so the entries go to 0, as GL does with its own bindings.
  for (GLuint& bound : boundTextures_) {
    if (std::find(deleted.begin(), deleted.end(), bound) != deleted.end()) bound = 0;
  }
}

void ShadertoyLayer::switchShader(const Shown& shown) {
  for (const std::string& id : shown.evicted) {
    auto found = shaders_.find(id);
    // An id can be evicted without having been built, if its frame was prepared but not drawn.
    if (found == shaders_.end()) continue;
    releaseShader(*found->second);
    // Cleared before the erase, which would leave current_ dangling.
    if (current_ == found->second.get()) current_ = nullptr;
    shaders_.erase(found);
  }
  if (shaders_.count(shown.id) == 0) shaders_[shown.id] = buildShader(shown.id);
  current_ = shaders_.at(shown.id).get();
}

void ShadertoyLayer::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  std::unique_ptr<LayerFrame> prepared;
  const Shown* shown = dynamic_cast<const Shown*>(context.frame);
  // A null or foreign frame record is prepared on the spot; prepared then keeps it alive until the
  // end of the draw.
  if (shown == nullptr) {
    prepared = prepareFrame(*context.scene, *context.inputs);
    shown = static_cast<const Shown*>(prepared.get());
  }
  // Comes before the bindings are restored: building binds textures on whichever unit is active,
  // and the loop below then brings GL in line with boundTextures_.
  if (shown->changed) switchShader(*shown);
  // Blending would mix the passes with older contents, and a scissor box left by another layer
  // would clip the draws, the clear and the blit.
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glBindVertexArray(vertexArray_);
  gl.glViewport(0, 0, width_, height_);
  for (int unit = 0; unit < 4; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    gl.glBindTexture(GL_TEXTURE_2D, boundTextures_[std::size_t(unit)]);
  }
  gl.glActiveTexture(GL_TEXTURE0 + GLenum(activeUnit_));
  const bool beatDriven = context.scene->settings != nullptr && context.scene->settings->reactOnBeat;
  const double x = beatDriven ? context.inputs->frame.beat : context.inputs->frame.seconds;
  if (current_ != nullptr && current_->image != nullptr && !current_->image->failed) {
    drawPass(*current_, *current_->image, x, beatDriven, shown->usesAudio, *context.inputs);
  } else {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target_->framebuffer());
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
  }
  const Framebuffer& output = *context.target;
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, target_->framebuffer());
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, output.framebuffer());
  // Equal sizes copy pixel for pixel; otherwise the whole picture is stretched to the output and
  // smoothed.
  const bool same = target_->width() == output.width() && target_->height() == output.height();
  gl.glBlitFramebuffer(0, 0, GLint(target_->width()), GLint(target_->height()), 0, 0, GLint(output.width()),
                       GLint(output.height()), GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  // The blit left different framebuffers bound for reading and drawing; this binds the output
  // again for what is drawn next.
  output.bind();
}

}  // namespace tessaro::audio_engine::video
