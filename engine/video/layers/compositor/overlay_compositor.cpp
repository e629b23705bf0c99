/*
 * Composes the output frame in a fixed order: the current picture, the outgoing picture laid over
 * it by the running transition, the bass vignette, the elements and last the fade to black. setUp
 * has to succeed first, as it builds the programs, noise and buffers that the passes use. The
 * blend transition differs from the others in writing the output from both pictures itself instead
 * of drawing over a copy. The bass meter, the blend's frame counter and the heart targets carry
 * over from frame to frame, and compose ends by resetting the GL state for the next layer.
 */
#include "engine/video/layers/compositor/overlay_compositor.h"

#include <algorithm>
#include <cmath>

#include "engine/video/gl/drawing/shader_program.h"
#include "engine/video/layers/compositor/drawing_utilities.h"

namespace tessaro::audio_engine::video {
namespace {

// u_kind is OutgoingKind as a number: 1 cuts out a circle, 2 cuts out the mask, other values use
// u_alpha alone. With radius 100 a pixel at distance 99.5 or less vanishes, one at 100 keeps half
// and one at 100.5 or more keeps all, which smooths the edge over one pixel. Radius 0 is tested
// apart so that no hole shows. Colour and alpha are scaled together because the blending is
// premultiplied. texelFetch goes by pixel, so the pictures and the mask must match the output's
// size.
constexpr const char* kTransitionFragment = R"(#version 300 es
precision highp float;
uniform vec2 u_size;
uniform sampler2D u_texture;
uniform sampler2D u_mask;
uniform float u_alpha;
uniform int u_kind;
uniform vec3 u_circle;
out vec4 o_color;
vec2 canvasPixel() { return vec2(gl_FragCoord.x, u_size.y - gl_FragCoord.y); }
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy);
  float alpha = u_alpha;
  float radius = u_circle.z;
  if (u_kind == 1) {
    alpha *= 1.0 - (radius > 0.0 ? clamp(radius + 0.5 - distance(canvasPixel(), u_circle.xy), 0.0, 1.0) : 0.0);
  } else if (u_kind == 2) {
    alpha *= 1.0 - texelFetch(u_mask, texel, 0).a;
  }
  if (alpha <= 0.0) discard;
  o_color = texelFetch(u_texture, texel, 0) * alpha;
}
)";

constexpr const char* kGlitchVertex = R"(#version 300 es
layout(location = 0) in vec2 a_corner;
uniform vec2 u_size;
uniform vec4 u_rect;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() { gl_Position = clipOf(mix(vec2(floor(u_rect.x), u_rect.y), vec2(ceil(u_rect.z), u_rect.w), a_corner)); }
)";

// A slice shows the outgoing picture moved sideways by its shift.
constexpr const char* kGlitchFragment = R"(#version 300 es
precision highp float;
uniform vec2 u_size;
uniform sampler2D u_texture;
uniform float u_offset;
out vec4 o_color;
void main() { o_color = texture(u_texture, (gl_FragCoord.xy - vec2(u_offset, 0.0)) / u_size); }
)";

// Without a version line this pair is GLSL ES 1.00, which has no layout qualifier for attributes.
// aPos gets location 0 from the name list that setUp passes to linkProgram, where the quad
// supplies its corners.
constexpr const char* kBlendVertex = R"(attribute vec2 aPos;
varying vec2 vUv;
void main() {
  vec2 position = aPos * 2.0 - 1.0;
  vUv = position * 0.5 + 0.5;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Each colour channel chooses between the pictures by its own noise channel. With a threshold of
// 0.25, noise of (0.1, 0.3, 0.2) takes red and blue from the new picture and green from the old
// one.
constexpr const char* kBlendFragment = R"(precision mediump float;
uniform sampler2D uOld;
uniform sampler2D uNew;
uniform sampler2D uNoise;
uniform float uThreshold;
uniform vec2 uNoiseScale;
uniform vec2 uNoiseOffset;
varying vec2 vUv;
void main() {
  vec3 oldColor = texture2D(uOld, vUv).rgb;
  vec3 newColor = texture2D(uNew, vUv).rgb;
  vec3 noise = texture2D(uNoise, vUv * uNoiseScale + uNoiseOffset).rgb;
  gl_FragColor = vec4(noise.r < uThreshold ? newColor.r : oldColor.r, noise.g < uThreshold ? newColor.g : oldColor.g,
                      noise.b < uThreshold ? newColor.b : oldColor.b, 1.0);
}
)";

// The darkness rises linearly from the inner radius to the outer: with radii 100 and 300 and alpha
// 0.8, a pixel at distance 200 gets 0.4. It is 0 within the inner radius, which is why
// drawAroundHole may leave pixels there undrawn. The two radii must differ, as their difference is
// the divisor.
constexpr const char* kVignetteFragment = R"(#version 300 es
precision highp float;
uniform vec2 u_size;
uniform vec2 u_radii;
uniform float u_alpha;
out vec4 o_color;
vec2 canvasPixel() { return vec2(gl_FragCoord.x, u_size.y - gl_FragCoord.y); }
void main() {
  float t = clamp((distance(canvasPixel(), u_size * 0.5) - u_radii.x) / (u_radii.y - u_radii.x), 0.0, 1.0);
  o_color = vec4(0.0, 0.0, 0.0, u_alpha * t);
}
)";

constexpr const char* kFadeFragment = R"(#version 300 es
precision highp float;
uniform float u_alpha;
out vec4 o_color;
void main() { o_color = vec4(0.0, 0.0, 0.0, u_alpha); }
)";

constexpr const char* kHeartVertex = R"(#version 300 es
layout(location = 0) in vec2 a_position;
uniform vec2 u_size;
vec4 clipOf(vec2 p) { return vec4(p.x / u_size.x * 2.0 - 1.0, 1.0 - p.y / u_size.y * 2.0, 0.0, 1.0); }
void main() { gl_Position = clipOf(a_position); }
)";

constexpr const char* kHeartFragment = R"(#version 300 es
precision highp float;
out vec4 o_color;
void main() { o_color = vec4(1.0); }
)";

// A name that the linked program does not use gives -1, which the glUniform calls ignore silently,
// so a misspelt uniform raises no GL error.
GLint uniform(const GlFunctions& gl, GLuint program, const char* name) {
  return gl.glGetUniformLocation(program, name);
}

}  // namespace

std::unique_ptr<OverlayCompositor> makeOverlayCompositor(const ExportSpec* spec, std::shared_ptr<JsRandom> random) {
  return std::make_unique<OverlayCompositor>(spec, std::move(random));
}

// spec is kept as a bare pointer and read again while elements are drawn, so it must outlive the
// compositor; the random source is shared.
OverlayCompositor::OverlayCompositor(const ExportSpec* spec, std::shared_ptr<JsRandom> random)
    : spec_(spec), random_(std::move(random)) {}

OverlayCompositor::~OverlayCompositor() {
  elements_.reset();
  // A null gl_ means that setUp did not run and there is nothing to delete. After a setUp that
  // failed halfway, the names still at 0 are ignored by GL's delete calls.
  if (gl_ == nullptr) return;
  for (GLuint program : {transition_, glitchProgram_, blend_, vignette_, fade_, heart_}) gl_->glDeleteProgram(program);
  gl_->glDeleteTextures(1, &noise_);
  gl_->glDeleteSamplers(1, &sampler_);
  gl_->glDeleteBuffers(1, &heartBuffer_);
  gl_->glDeleteVertexArrays(1, &heartArray_);
  heartMsaa_.release();
  heartMask_.release();
}

bool OverlayCompositor::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  const GlFunctions& gl = *gl_;
  struct Build {
    const char* name;
    std::string vertex;
    std::string fragment;
    GLuint* program;
  };
  const Build builds[] = {
      {"transition", kFullScreenVertexShader, kTransitionFragment, &transition_},
      {"glitch", kGlitchVertex, kGlitchFragment, &glitchProgram_},
      {"blend", kBlendVertex, kBlendFragment, &blend_},
      {"vignette", kFullScreenVertexShader, kVignetteFragment, &vignette_},
      {"fade", kFullScreenVertexShader, kFadeFragment, &fade_},
      {"heart", kHeartVertex, kHeartFragment, &heart_},
  };
  for (const Build& build : builds) {
    std::string failure;
    *build.program = linkProgram(gl, build.vertex, build.fragment, failure, {"aPos"});
    // The program is stored in its member before this test, so those linked before a failure are
    // still deleted by the destructor.
    if (*build.program == 0) {
      error = std::string(build.name) + ": " + failure;
      return false;
    }
  }
  quad_ = std::make_unique<InstancedQuad>(gl_, std::initializer_list<int>{1});
  // A bound sampler overrides the texture's own filtering and wrapping, so dissolve can read both
  // pictures unfiltered without changing their textures.
  gl.glGenSamplers(1, &sampler_);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const std::vector<std::uint8_t> noise = makeNoiseTexels();
  gl.glGenTextures(1, &noise_);
  gl.glBindTexture(GL_TEXTURE_2D, noise_);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The upload reads 256 * 256 * 4 = 262144 bytes, which makeNoiseTexels must supply.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, noise.data());
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Repeating is needed because dissolve's coordinates run past 1: an output 1920 wide spans 7.5
  // tiles, plus the offset.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glGenVertexArrays(1, &heartArray_);
  gl.glBindVertexArray(heartArray_);
  gl.glGenBuffers(1, &heartBuffer_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, heartBuffer_);
  gl.glEnableVertexAttribArray(0);
  // The vertex array records the buffer bound at this call, so updateHeartMask can refill
  // heartBuffer_ without describing the attribute again.
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);

  width_ = spec_->encoder.width;
  height_ = spec_->encoder.height;
  elements_ = makeElementsLayer(*spec_);
  // The null test comes first because the spec's elements are dereferenced after it. The flag
  // makes compose feed the bass meter even when the scene has no vignette.
  hasAudioFrame_ = elements_ != nullptr && hasElementOfType(spec_->elements->items, "audio-frame");
  return elements_ == nullptr || elements_->setUp(setup, error);
}

void OverlayCompositor::compose(const FrameInputs& inputs, const Framebuffer& current, const Framebuffer* outgoing,
                                const FrameScene& scene, Framebuffer& output) {
  const GlFunctions& gl = *gl_;
  // Outside a transition the style is empty and no branch below matches, which also keeps outgoing
  // from being dereferenced while null.
  const std::string style = outgoing != nullptr ? scene.transitionStyle : std::string();
  if (style == "blend") {
    dissolve(current, *outgoing, scene, output);
  } else if (&current != &output) {
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, current.framebuffer());
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, output.framebuffer());
    gl.glBlitFramebuffer(0, 0, GLint(current.width()), GLint(current.height()), 0, 0, GLint(output.width()),
                         GLint(output.height()), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  output.bind();
  enablePremultipliedBlend(gl);
  const double length = scene.totalMs;
  // The length test guards the division. The outgoing picture fades out with the time left: 250 of
  // 1000 ms gives alpha 0.25.
  if (style == "crossfade" && length > 0) {
    drawOutgoing(*outgoing, scene.remainingMs / length, OutgoingKind::kPlain);
  } else if (style == "iris" && length > 0) {
    // The hole grows from the centre to 1.2 times the height. At 1920 by 1080 the final radius is
    // 1296, beyond the corners at about 1101, so the outgoing picture is gone by the end.
    circle_ = {float(width_ * 0.5), float(height_ * 0.5),
               float(height_ * ((length - scene.remainingBeforeMs) / length) * 1.2)};
    drawOutgoing(*outgoing, 1, OutgoingKind::kIris);
  } else if (style == "heart") {
    updateHeartMask(scene.transitionProgress);
    // updateHeartMask leaves its own framebuffers bound and blending off, so both are set again
    // before drawing.
    output.bind();
    enablePremultipliedBlend(gl);
    drawOutgoing(*outgoing, 1, OutgoingKind::kHeart);
  } else if (style == "glitch") {
    glitchSlices(height_, scene.transitionProgress, random_->state(), slices_);
    gl.glUseProgram(glitchProgram_);
    gl.glUniform2f(uniform(gl, glitchProgram_, "u_size"), float(width_), float(height_));
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, outgoing->texture());
    gl.glUniform1i(uniform(gl, glitchProgram_, "u_texture"), 0);
    for (const GlitchSlice& slice : slices_) {
      // The quad moves with the slice, and the shader subtracts the same shift when sampling. With
      // a shift of -20 on a width of 1920 it covers columns 0 to 1899, and the last 20 keep the
      // current picture.
      gl.glUniform4f(uniform(gl, glitchProgram_, "u_rect"), float(slice.shift), float(slice.top),
                     float(width_ + slice.shift), float(slice.top + slice.rows));
      gl.glUniform1f(uniform(gl, glitchProgram_, "u_offset"), float(slice.shift));
      quad_->draw({0});
    }
  }

  // Only the current block's frames: a longer block's leftovers are never read.
  const bool hasAudio = inputs.audio.hasAudio && !inputs.audio.interleaved.empty();
  const float* audio = hasAudio ? inputs.audio.interleaved.data() : nullptr;
  // Counts samples, not frames; drawElements halves it for the interleaved pairs.
  const std::size_t count = hasAudio ? inputs.audio.interleaved.size() : 0;
  if (scene.bassVignette) {
    bassMeter_.update(audio, count, inputs.sampleRate, inputs.frameMs / 1000);
    const VignetteRadii radii = vignetteRadii(bassMeter_.level(), width_, height_);
    gl.glUseProgram(vignette_);
    gl.glUniform2f(uniform(gl, vignette_, "u_size"), float(width_), float(height_));
    gl.glUniform2f(uniform(gl, vignette_, "u_radii"), float(radii.inner), float(radii.outer));
    gl.glUniform1f(uniform(gl, vignette_, "u_alpha"), float(radii.alpha));
    drawAroundHole(vignetteHole(radii.inner, width_, height_));
  }
  if (elements_) {
    // The meter must advance once per frame, and the vignette has already fed it when it is on. A
    // second update would count the same audio and time twice.
    if (hasAudioFrame_ && !scene.bassVignette) {
      bassMeter_.update(audio, count, inputs.sampleRate, inputs.frameMs / 1000);
    }
    drawElements(inputs, scene, audio, count, output);
    // The elements draw through their own GL state, so the target and blending are set again for
    // the fade.
    output.bind();
    enablePremultipliedBlend(gl);
  }
  if (scene.fade > 0) {
    // Black with alpha 0.25 leaves 75 percent of the picture; values above 1 are capped. Coming
    // last, the fade darkens the elements too.
    gl.glUseProgram(fade_);
    gl.glUniform1f(uniform(gl, fade_, "u_alpha"), float(std::min(scene.fade, 1.0)));
    quad_->draw({0});
  }
  resetGlState(gl);
}

// Draws with the program already in use everywhere except in the hole, a box in GL's bottom-up
// pixels. The four parts do not overlap, since blending would darken a shared pixel twice. On a
// 100 by 100 canvas with a hole from 30 to 70 both ways they cover 3000 + 3000 + 1200 + 1200 =
// 8400 pixels, all but the hole's 1600.
void OverlayCompositor::drawAroundHole(const PixelBox& hole) {
  const GlFunctions& gl = *gl_;
  // A hole without width means that the whole canvas is drawn.
  if (hole.left == hole.right) {
    quad_->draw({0});
    return;
  }
  // The rows below and above the hole, then the columns beside it.
  const PixelBox parts[] = {{0, width_, 0, hole.bottom},
                            {0, width_, hole.top, height_},
                            {0, hole.left, hole.bottom, hole.top},
                            {hole.right, width_, hole.bottom, hole.top}};
  gl.glEnable(GL_SCISSOR_TEST);
  for (const PixelBox& part : parts) {
    if (part.left == part.right || part.bottom == part.top) continue;
    gl.glScissor(part.left, part.bottom, part.right - part.left, part.top - part.bottom);
    quad_->draw({0});
  }
  // Left on, the scissor would clip the passes that follow to the last part.
  gl.glDisable(GL_SCISSOR_TEST);
}

void OverlayCompositor::drawOutgoing(const Framebuffer& outgoing, double alpha, OutgoingKind kind) {
  const GlFunctions& gl = *gl_;
  gl.glUseProgram(transition_);
  gl.glUniform2f(uniform(gl, transition_, "u_size"), float(outgoing.width()), float(outgoing.height()));
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, outgoing.texture());
  gl.glActiveTexture(GL_TEXTURE1);
  // Bound for every kind, even before a heart has been drawn; the shader fetches from it for the
  // heart kind alone.
  gl.glBindTexture(GL_TEXTURE_2D, heartMask_.texture);
  gl.glUniform1i(uniform(gl, transition_, "u_texture"), 0);
  gl.glUniform1i(uniform(gl, transition_, "u_mask"), 1);
  gl.glUniform1f(uniform(gl, transition_, "u_alpha"), float(alpha));
  gl.glUniform1i(uniform(gl, transition_, "u_kind"), static_cast<int>(kind));
  gl.glUniform3f(uniform(gl, transition_, "u_circle"), circle_[0], circle_[1], circle_[2]);
  quad_->draw({0});
  // Unit 1 is still active here and is cleared now, because resetGlState clears unit 0 alone.
  // Later passes expect unit 0 to be active.
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glActiveTexture(GL_TEXTURE0);
}

void OverlayCompositor::dissolve(const Framebuffer& current, const Framebuffer& outgoing, const FrameScene& scene,
                                 const Framebuffer& output) {
  const GlFunctions& gl = *gl_;
  // The frame count restarts with each new transition. blended_ covers the first one, whose index
  // may equal the initial value of blendSerial_.
  if (!blended_ || scene.transitionIndex != blendSerial_) {
    blended_ = true;
    blendSerial_ = scene.transitionIndex;
    blendFrames_ = 0;
  }
  ++blendFrames_;
  // The noise shifts on each frame, yet depends on nothing but the transition's index and the
  // frame's number within it, so the same sequence of frames gives the same pattern.
  const auto offset = randomPair(blendSerial_, double(blendFrames_));
  output.bind();
  // The shader's result is final and opaque, so it replaces what the output held.
  gl.glDisable(GL_BLEND);
  gl.glUseProgram(blend_);
  const GLuint units[3] = {outgoing.texture(), current.texture(), noise_};
  for (int unit = 0; unit < 3; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, units[unit]);
    // Sampler 0 leaves the noise texture its own repeating wrap; the clamping sampler would smear
    // its edge texels over the output.
    gl.glBindSampler(unit, unit < 2 ? sampler_ : 0);
  }
  gl.glUniform1i(uniform(gl, blend_, "uOld"), 0);
  gl.glUniform1i(uniform(gl, blend_, "uNew"), 1);
  gl.glUniform1i(uniform(gl, blend_, "uNoise"), 2);
  const double progress = scene.transitionProgress;
  // Squaring makes the dissolve start slowly: halfway through, the threshold is 0.25.
  gl.glUniform1f(uniform(gl, blend_, "uThreshold"), float(progress * progress));
  // Scales the noise to one texel per output pixel.
  gl.glUniform2f(uniform(gl, blend_, "uNoiseScale"), float(output.width() / 256.0), float(output.height() / 256.0));
  gl.glUniform2f(uniform(gl, blend_, "uNoiseOffset"), float(offset[0]), float(offset[1]));
  quad_->draw({0});
  // Samplers left bound would override the texture settings of later draws on these units.
  // Counting down leaves unit 0 active.
  for (int unit = 2; unit >= 0; --unit) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glBindSampler(unit, 0);
  }
}

void OverlayCompositor::updateHeartMask(double progress) {
  const GlFunctions& gl = *gl_;
  // The targets are allocated at the first heart transition and keep the size that setUp read, so
  // an export without one does not pay for them.
  if (!heartSized_) {
    heartMsaa_.resize(gl_, width_, height_);
    heartMask_.resize(gl_, width_, height_, GL_RGBA8);
    heartSized_ = true;
  }
  heartOutline(width_, height_, progress, heartPoints_);
  // Fills the outline as triangles from the canvas centre to each edge, the modulo closing the
  // last edge to the first point. 100 points give 100 triangles, 300 vertices and 600 floats.
  // Triangles that overlap do no harm, as blending is off and all write the same white.
  std::vector<float> triangles;
  const std::size_t n = heartPoints_.size();
  triangles.reserve(n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = heartPoints_[i];
    const auto& b = heartPoints_[(i + 1) % n];
    for (double value : {width_ / 2.0, height_ / 2.0, a[0], a[1], b[0], b[1]}) triangles.push_back(float(value));
  }
  gl.glDisable(GL_BLEND);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, heartMsaa_.framebuffer);
  gl.glViewport(0, 0, width_, height_);
  gl.glClearColor(0, 0, 0, 0);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glUseProgram(heart_);
  gl.glUniform2f(uniform(gl, heart_, "u_size"), float(width_), float(height_));
  gl.glBindVertexArray(heartArray_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, heartBuffer_);
  gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(triangles.size() * sizeof(float)), triangles.data(), GL_STREAM_DRAW);
  gl.glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles.size() / 2));
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, heartMsaa_.framebuffer);
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, heartMask_.framebuffer);
  // Resolves the multisampled heart into a texture that the transition shader can fetch from. Edge
  // pixels get fractional alpha and so a smooth outline. A multisample resolve needs equal
  // rectangles on both sides.
  gl.glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void OverlayCompositor::drawElements(const FrameInputs& inputs, const FrameScene& scene, const float* audio,
                                     std::size_t count, const Framebuffer& output) {
  ElementsFrame frame;
  frame.beat = inputs.frame.beat;
  frame.seconds = inputs.frame.seconds;
  frame.bpm = spec_->tempoAtBeat(frame.beat);
  frame.shownTrack = scene.beatTrack;
  const auto& tracks = spec_->tracks;
  const TrackEntry* track = scene.track;
  if (track != nullptr) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // The track is found by address, so scene.track must point into spec_->tracks; an equal copy
      // would leave the index and next track at their defaults.
      if (&tracks[i] != track) continue;
      frame.trackIndex = static_cast<int>(i);
      if (i + 1 < tracks.size()) frame.nextTrack = &tracks[i + 1];
    }
    // The lower bound of 1 guards against a track of no beats. A track starting at beat 64 with
    // 128 beats is at 0.25 on beat 96.
    frame.trackProgress = std::clamp((frame.beat - track->startBeatIxInMix) / std::max(1.0, track->mapBeats), 0.0, 1.0);
  }
  for (std::size_t i = 1; i < tracks.size(); ++i) {
    const double a = tracks[i].startBeatIxInMix;
    const double b = tracks[i - 1].startBeatIxInMix + tracks[i - 1].mapBeats;
    // Neighbouring tracks overlap from the later one's start to the earlier one's end. If the
    // earlier runs from beat 0 to 128 and the later starts at 96, beat 112 gives 0.5. a < b rules
    // out a gap and a division by zero, and the first overlap that holds the beat wins.
    if (a < b && a <= frame.beat && frame.beat < b) {
      frame.transitionProgress = std::clamp((frame.beat - a) / (b - a), 0.0, 1.0);
      break;
    }
  }
  frame.width = static_cast<int>(output.width());
  frame.height = static_cast<int>(output.height());
  // This is the level compose updated for this frame; with neither a vignette nor an audio-frame
  // element it stays as it last was.
  frame.level = bassMeter_.level();
  frame.sampleRate = inputs.sampleRate;
  frame.frameSeconds = inputs.frameMs / 1000;
  elements_->draw(*gl_, frame, audio, count / 2, output);
}

}  // namespace tessaro::audio_engine::video
