/*
 * Renders shader scenes behind the video in two steps: a style's own program draws into an
 * offscreen target of the style's size, then a shared output program draws that texture into the
 * frame. setUp links the programs the settings ask for. prepareFrame makes no GL calls; it
 * analyses the audio and gathers the values that draw passes on as uniforms. Analysers and targets
 * exist twice, for the outgoing scene and the other one, so a transition keeps their states apart.
 * prepareFrame advances the analysers and therefore has to run in frame order.
 */
#include "engine/video/layers/scenes/lucid_layer.h"

#include <cmath>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/system/files.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// Stands in when the spec has no lucid assets, so assets_ is never null.
const LucidAssets kNoAssets;

// Four corners of a triangle strip, each a position from -1 to 1 followed by a texture coordinate
// from 0 to 1.
constexpr float kQuad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};

}  // namespace

// spec_ and assets_ point into the caller's spec, which must outlive the layer. The deleters read
// gl_ when they run, not here, where it is still null.
LucidLayer::LucidLayer(const ExportSpec* spec)
    : spec_(spec),
      assets_(spec->assets.lucid ? &*spec->assets.lucid : &kNoAssets),
      artworkTextures_([this](GLuint& texture) { gl_->glDeleteTextures(1, &texture); }),
      atlasTextures_([this](GLuint& texture) { gl_->glDeleteTextures(1, &texture); }),
      analysisTextures_([this](AnalysisTextures& textures) { deleteAnalysisTextures(*gl_, textures); }),
      analysisFiles_([](std::shared_ptr<const AnalysisFiles>& files) { files.reset(); }) {}

// Deletes what the layer holds directly; the cached textures are released through the deleters
// given in the constructor. Names that are still 0 are ignored by GL.
LucidLayer::~LucidLayer() {
  if (gl_ == nullptr) return;
  for (auto& [id, program] : programs_) gl_->glDeleteProgram(program);
  gl_->glDeleteProgram(outputProgram_);
  if (fallbackAnalysis_) deleteAnalysisTextures(*gl_, *fallbackAnalysis_);
  gl_->glDeleteTextures(1, &glyphs_);
  for (Target& target : targets_) {
    gl_->glDeleteTextures(1, &target.texture);
    gl_->glDeleteFramebuffers(1, &target.framebuffer);
  }
  gl_->glDeleteBuffers(1, &vertexBuffer_);
  gl_->glDeleteVertexArrays(1, &vertexArray_);
}

bool LucidLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  const GlFunctions& gl = *gl_;
  // OpenGL ES needs this extension to render into the half-float targets that prepareTarget tries
  // first.
  setup.context->requestExtension("GL_EXT_color_buffer_float");
  const std::string vertex = core::readFileOrEmpty(assets_->vertex);
  const std::string output = core::readFileOrEmpty(assets_->output);
  if (vertex.empty() || output.empty()) {
    error = "lucid: the vertex or output shader has no file";
    return false;
  }
  std::string failure;
  outputProgram_ = linkProgram(gl, vertex, output, failure, {"position", "uv"});
  if (outputProgram_ == 0) {
    error = "lucid: the output pass: " + failure;
    return false;
  }
  for (const SettingsRecord& settings : spec_->settings) {
    // Each style is linked once, however many settings records use it. A style id without assets
    // is passed over; prepareFrame then leaves the frame without a style and draw skips it.
    if (settings.background != "lucid" || programs_.count(settings.lucidStyleId) != 0) continue;
    const auto style = assets_->styles.find(settings.lucidStyleId);
    if (style == assets_->styles.end()) continue;
    const GLuint program =
        linkProgram(gl, vertex, core::readFileOrEmpty(style->second.fragment), failure, {"position", "uv"});
    if (program == 0) {
      error = "lucid: " + settings.lucidStyleId + ": " + failure;
      return false;
    }
    programs_[settings.lucidStyleId] = program;
  }
  // Only this style samples the glyphs, so the image isn't loaded for the others.
  if (programs_.count("various-rain") != 0) glyphs_ = loadImageTexture(gl, assets_->glyphs, false, false, false);
  gl.glGenVertexArrays(1, &vertexArray_);
  gl.glBindVertexArray(vertexArray_);
  gl.glGenBuffers(1, &vertexBuffer_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  gl.glEnableVertexAttribArray(0);
  // The 16-byte stride covers two floats of position and two of texture coordinate. Slots 0 and 1
  // have to agree with the names given to linkProgram.
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  gl.glEnableVertexAttribArray(1);
  gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

bool LucidLayer::drawsBackground(const SceneState& scene) const {
  return scene.settings != nullptr && scene.settings->background == "lucid";
}

// Returns a frame in each case; a null style in it tells draw that there is nothing to show. The
// analyser isn't stepped for such frames, so a longer break makes it restart.
std::unique_ptr<LayerFrame> LucidLayer::prepareFrame(const SceneState& scene, const FrameInputs& inputs) {
  auto frame = std::make_unique<Frame>();
  frame->values.tempo = 120;
  if (scene.settings == nullptr) return frame;
  const SettingsRecord& settings = *scene.settings;
  frame->styleName = settings.lucidStyleId;
  frame->styleColor = settings.lucidStyleColor;
  const auto style = assets_->styles.find(settings.lucidStyleId);
  if (style == assets_->styles.end() || programs_.count(settings.lucidStyleId) == 0) return frame;
  frame->style = &style->second;

  const auto& left = inputs.analysis.samplesLeft;
  const auto& right = inputs.analysis.samplesRight;
  for (std::size_t i = 0; i < audioWindow_.size(); ++i) {
    // Aligns the window with the end of the left channel: with 800 samples the first 224 entries
    // are zero, with 2048 it starts at sample 1024. Both channels are averaged where the right one
    // has a sample at the same index, otherwise the left one is used alone.
    const std::ptrdiff_t j = std::ptrdiff_t(left.size()) - 1024 + std::ptrdiff_t(i);
    if (j < 0) {
      audioWindow_[i] = 0;
    } else if (std::size_t(j) < right.size()) {
      audioWindow_[i] = float((double(left[j]) + double(right[j])) * 0.5);
    } else {
      audioWindow_[i] = left[j];
    }
  }
  double trackTime = 0;
  if (scene.track != nullptr) {
    // Converts the mix position into the track's own time: the whole beat picks a map entry and
    // the fraction runs through its duration. At 8.25 beats this is entry 8's time plus a quarter
    // of its duration. Outside the map the time stays 0.
    const double d = inputs.frame.beat - scene.track->startBeatIxInMix;
    const double f = std::floor(d);
    const auto index = core::checkedCast<std::size_t>(f);
    if (f >= 0 && index && *index < scene.track->mixMap.size()) {
      trackTime = scene.track->mixMap[*index].time + (d - f) * scene.track->mixMap[*index].duration;
    }
  }
  AnalysisInput in;
  in.time = inputs.frame.seconds;
  in.beat = inputs.frame.beat;
  in.beatKnown = std::isfinite(inputs.frame.beat);
  const double tempo = spec_->tempoAtBeat(inputs.frame.beat);
  // The comparison also fails for NaN, so an unknown tempo becomes 120 as well.
  in.tempo = tempo > 0 ? tempo : 120;
  in.trackTime = trackTime;
  in.samples = audioWindow_.data();
  in.count = audioWindow_.size();
  in.sampleRate = inputs.sampleRate;
  in.beatDriven = settings.reactOnBeat;
  // With one shared analyser, the second scene of a transition would arrive with the same time and
  // be given the first one's spectrum.
  frame->values = analysers_[scene.outgoing ? 1 : 0].step(in);

  if (frame->style->portal) {
    frame->portal = portalView(*frame->style->portal, frame->values.time, double(inputs.width) / double(inputs.height));
    frame->dreamReady = true;
  }
  // At 60 frames per second odd frames are marked as repeats: frame 7 can show the scene drawn for
  // frame 6, which halves the costly scene pass.
  if (inputs.fps == 60) {
    const double k = jsmath::round(60 * inputs.frame.seconds);
    frame->halfRateRepeat = k > 0 && std::fmod(k, 2) == 1;
  }
  if (frame->style->kind == "various" && scene.track != nullptr) {
    const auto analysis = assets_->analyses.find(scene.track->mixRecordKey);
    if (analysis != assets_->analyses.end()) {
      const std::string& key = analysis->first;
      // The files are read here on a cache miss, and draw only receives the shared result.
      frame->analysisFiles = analysisFiles_.lookUp(key, [&] { return loadAnalysisFiles(key, analysis->second); });
    }
  }
  return frame;
}

// Remembers the answer per program, including -1 for a uniform the program lacks, so GL is asked
// once per name. Program names stay valid as keys because they are deleted only in the destructor.
GLint LucidLayer::uniformLocation(GLuint program, const char* name) {
  auto& locations = uniforms_[program];
  const auto found = locations.find(name);
  if (found != locations.end()) return found->second;
  const GLint location = gl_->glGetUniformLocation(program, name);
  locations.emplace(name, location);
  return location;
}

void LucidLayer::prepareTarget(Target& target, const LucidStyle& style) {
  const GlFunctions& gl = *gl_;
  // Styles can differ in size, so the texture is remade on a change while the framebuffer object
  // is kept.
  if (target.texture != 0 && target.width == style.sceneWidth && target.height == style.sceneHeight) return;
  if (target.texture != 0) gl.glDeleteTextures(1, &target.texture);
  if (target.framebuffer == 0) gl.glGenFramebuffers(1, &target.framebuffer);
  gl.glGenTextures(1, &target.texture);
  gl.glBindTexture(GL_TEXTURE_2D, target.texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, style.sceneWidth, style.sceneHeight, 0, GL_RGBA, GL_HALF_FLOAT,
                  nullptr);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  // Where half-float can't be rendered to, the same texture gets 8-bit storage instead. It is
  // still attached, so the framebuffer needs no further call.
  if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, style.sceneWidth, style.sceneHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
  }
  target.width = style.sceneWidth;
  target.height = style.sceneHeight;
  // The new storage has no defined content; clearing the name stops draw from reusing it on a
  // repeat frame.
  target.drawnStyle.clear();
}

// Needs the program to be in use already, as glUniform writes to the current one. Uniforms the
// program doesn't have are skipped, so one list serves all styles.
void LucidLayer::setSceneUniforms(GLuint program, const Frame& frame, const LucidStyle& style,
                                  const SceneState& scene) {
  const GlFunctions& gl = *gl_;
  auto setFloat = [&](const char* name, double value) {
    const GLint location = uniformLocation(program, name);
    if (location != -1) gl.glUniform1f(location, float(value));
  };
  const AnalysisValues& values = frame.values;
  setFloat("pixelRatio", style.pixelRatio);
  setFloat("time", values.time);
  setFloat("cameraTime", values.time);
  setFloat("pulse", values.pulse);
  setFloat("energy", values.energy);
  setFloat("beatCount", values.beatCount);
  setFloat("tempo", values.tempo);
  setFloat("trackTime", values.trackTime);
  setFloat("intensity", 0.75);
  setFloat("palette", 0);
  setFloat("quality", 0);
  setFloat("dreamReady", frame.dreamReady ? 1 : 0);
  if (const GLint location = uniformLocation(program, "resolution"); location != -1) {
    // Size in logical pixels: a scene 1920 wide with a pixel ratio of 2 reports 960.
    gl.glUniform2f(location, float(style.sceneWidth / style.pixelRatio), float(style.sceneHeight / style.pixelRatio));
  }
  if (const GLint location = uniformLocation(program, "bands"); location != -1) {
    gl.glUniform1fv(location, 16, values.bands.data());
  }
  GLint unit = 0;
  // Hands out texture units in order and only to samplers that exist. Each branch below fetches
  // its textures before its first call here, since filling a new texture binds it to the active
  // unit and could displace one already bound.
  auto bindSampler = [&](const char* name, GLuint texture) {
    const GLint location = uniformLocation(program, name);
    if (location == -1) return;
    gl.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glUniform1i(location, unit);
    ++unit;
  };
  if (style.kind == "acid") {
    // The track's own artwork if there is one, otherwise the shared fallback. The path is the
    // cache key, so tracks with the same file share a texture.
    std::filesystem::path path = assets_->fallbackArtwork;
    if (scene.track != nullptr) {
      const auto artwork = assets_->artwork.find(scene.track->mixRecordKey);
      if (artwork != assets_->artwork.end()) path = artwork->second;
    }
    const GLuint texture =
        artworkTextures_.lookUp(core::pathToUtf8(path), [&] { return loadImageTexture(gl, path, true, true, false); });
    bindSampler("artwork", texture);
  } else if (style.kind == "various") {
    const AnalysisTextures* textures = nullptr;
    const auto analysis =
        scene.track != nullptr ? assets_->analyses.find(scene.track->mixRecordKey) : assets_->analyses.end();
    if (analysis != assets_->analyses.end()) {
      textures = &analysisTextures_.lookUp(analysis->first, [&] {
        return makeAnalysisTextures(gl, analysis->first, analysis->second, frame.analysisFiles);
      });
    } else {
      // Made on first need and kept until the destructor, as it doesn't depend on the track.
      if (!fallbackAnalysis_) fallbackAnalysis_ = makeFallbackAnalysisTextures(gl);
      textures = &*fallbackAnalysis_;
    }
    bindSampler("spectrogram", textures->spectrogram);
    bindSampler("envelope", textures->envelope);
    bindSampler("bandLevels", textures->levels);
    setFloat("analysisRate", textures->rate);
    setFloat("analysisFrames", textures->frames);
    setFloat("analysisBlocks", textures->blocks);
    setFloat("analysisRows", textures->rows);
    if (const GLint location = uniformLocation(program, "styleColor"); location != -1) {
      gl.glUniform4fv(location, 1, frame.styleColor.data());
    }
    bindSampler("glyphs", frame.styleName == "various-rain" ? glyphs_ : 0);
  } else if (frame.dreamReady && style.portal) {
    const LucidPortal& portal = *style.portal;
    const GLuint atlas = atlasTextures_.lookUp(
        frame.styleName, [&] { return loadImageTexture(gl, portal.atlas, true, false, portal.pixelated); });
    // All four scenes are tiles of one atlas, so the same texture is bound under each name.
    for (const char* name : {"dreamFrom", "dreamTo", "dreamThird", "dreamFourth"}) bindSampler(name, atlas);
    const PortalBlock& block = frame.portal;
    auto setArray = [&](const char* name, const float* data, int count, int size) {
      const GLint location = uniformLocation(program, name);
      if (location == -1) return;
      if (size == 4) gl.glUniform4fv(location, count, data);
      if (size == 2) gl.glUniform2fv(location, count, data);
    };
    setArray("portalWindows", block.windows.data(), 4, 4);
    setArray("portalTiles", block.tiles.data(), 4, 4);
    setArray("portalMasks", block.masks.data(), 4, 4);
    setArray("portalBounds", block.bounds.data(), 4, 4);
    setArray("portalEntries", block.entries.data(), 4, 2);
    // 48 is 4 scenes of 12 points, the layout portalView fills.
    setArray("portalContours", block.contours.data(), 48, 2);
    if (const GLint location = uniformLocation(program, "portalCenter"); location != -1) {
      gl.glUniform2f(location, float(block.centerX), float(block.centerY));
    }
    setFloat("portalImageAspect", block.imageAspect);
    setFloat("portalZoom", block.zoom);
  }
  gl.glActiveTexture(GL_TEXTURE0);
}

void LucidLayer::draw(const LayerContext& context) {
  const GlFunctions& gl = *gl_;
  std::unique_ptr<LayerFrame> prepared;
  const Frame* frame = dynamic_cast<const Frame*>(context.frame);
  // Without a frame of this type the values are prepared on the spot, and prepared keeps them
  // alive until the end of the call.
  if (frame == nullptr) {
    prepared = prepareFrame(*context.scene, *context.inputs);
    frame = static_cast<const Frame*>(prepared.get());
  }
  if (frame->style == nullptr) return;
  const LucidStyle& style = *frame->style;
  gl.glBindVertexArray(vertexArray_);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_BLEND);
  Target& target = targets_[context.scene->outgoing ? 1 : 0];
  // Has to come before the repeat test below, because remaking the target clears drawnStyle and so
  // forces a new drawing.
  prepareTarget(target, style);
  // A repeat is honoured only if the target already holds this style; after a style change the
  // scene is drawn even on an odd frame.
  if (!(frame->halfRateRepeat && target.drawnStyle == frame->styleName)) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    gl.glViewport(0, 0, style.sceneWidth, style.sceneHeight);
    const GLuint program = programs_.at(frame->styleName);
    gl.glUseProgram(program);
    setSceneUniforms(program, *frame, style, *context.scene);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    target.drawnStyle = frame->styleName;
  }
  // Runs for repeated frames too, because the frame itself needs its background each time.
  context.target->bind();
  gl.glUseProgram(outputProgram_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, target.texture);
  if (const GLint location = uniformLocation(outputProgram_, "source"); location != -1) gl.glUniform1i(location, 0);
  if (const GLint location = uniformLocation(outputProgram_, "toneMap"); location != -1) {
    // The various styles go out without tone mapping; the other kinds have it switched on.
    gl.glUniform1f(location, style.kind == "various" ? 0.0f : 1.0f);
  }
  if (const GLint location = uniformLocation(outputProgram_, "exposure"); location != -1) {
    gl.glUniform1f(location, float(assets_->exposure));
  }
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  resetGlState(gl);
}

}  // namespace tessaro::audio_engine::video
