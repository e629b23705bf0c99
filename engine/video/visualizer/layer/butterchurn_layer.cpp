/*
 * Turns scene state and frame audio into preset changes and prepared renderer frames, then draws
 * them through a renderer host. setUp() must succeed before anything is drawn, because until then
 * there is no host and both prepareFrame() and draw() do nothing. A frame can be prepared ahead by
 * prepareFrame() or, failing that, inside draw(); both ways go through prepareScene(), which
 * advances the shared clock, random state and preset choice. Frames therefore have to be prepared
 * in order, and each one once.
 */
#include "engine/video/visualizer/layer/butterchurn_layer.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/system/files.h"
#include "engine/core/system/log.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/gl/images/png_reader.h"
#include "engine/video/presets/next_random.h"
#include "engine/video/visualizer/renderer/renderer.h"

namespace tessaro::audio_engine::video::bc {

ButterchurnLayer::ButterchurnLayer(const ExportSpec& spec)
    : width_(spec.encoder.width),
      height_(spec.encoder.height),
      fps_(spec.encoder.fps),
      pixelRatio_(spec.pixelRatio),
      builtinImages_(spec.assets.builtinImages),
      randomState_(spec.seed) {
  for (const auto& entry : spec.assets.presets) {
    // Names without a path are kept too, so that a fixed animation style still indexes the list as
    // it was sent.
    presetNames_.push_back(entry.name);
    if (!entry.path.empty()) presetPaths_[entry.name] = entry.path;
  }
}

// The host goes before the target because it was built on the target's framebuffer. gl_ is null if
// setUp() never ran.
ButterchurnLayer::~ButterchurnLayer() {
  host_.reset();
  target_.reset();
  if (gl_ && readFramebuffer_ != 0) gl_->glDeleteFramebuffers(1, &readFramebuffer_);
}

bool ButterchurnLayer::setUp(const LayerSetup& setup, std::string& error) {
  gl_ = setup.gl;
  for (const auto& [imageName, path] : builtinImages_) {
    std::string readError;
    auto image = readPngFile(path, readError);
    if (!image) {
      error = "butterchurn's image " + imageName + ": " + readError;
      return false;
    }
    // The two images are told apart by size, not by name: a 1x1 picture is the empty one, anything
    // else the clouds.
    if (image->width == 1 && image->height == 1) {
      emptyImage_ = std::move(*image);
    } else {
      cloudsImage_ = std::move(*image);
    }
  }
  target_ = std::make_unique<DrawingBuffer>(gl_, static_cast<std::uint32_t>(std::max(width_, 1)),
                                            static_cast<std::uint32_t>(std::max(height_, 1)));
  const double ratio = pixelRatio_ > 0 ? pixelRatio_ : 1;
  host_ = std::make_unique<RendererHost>(*setup.context, target_->framebuffer(), width_, height_, &randomState_, ratio);
  // The renderer is told 30 fps whatever the export rate; prepareScene() thins out frames at
  // higher rates to match.
  host_->renderer().fps = 30.0;
  gl_->glGenFramebuffers(1, &readFramebuffer_);
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
  gl_->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_->texture(), 0);
  return true;
}

bool ButterchurnLayer::drawsBackground(const SceneState& scene) const {
  return scene.settings && scene.settings->background == "animation";
}

// The audio bytes are copied, but settings stays a pointer, so the record must live until
// prepareScene() has used the snapshot.
ButterchurnLayer::SceneSnapshot ButterchurnLayer::snapshotScene(const FrameInputs& inputs, const SceneState& scene) {
  SceneSnapshot s;
  s.index = inputs.frame.index;
  s.seconds = inputs.frame.seconds;
  s.beat = inputs.frame.beat;
  s.timeBytesLeft = inputs.analysis.timeBytesLeft;
  s.timeBytesRight = inputs.analysis.timeBytesRight;
  s.settings = scene.settings;
  s.outgoing = scene.outgoing;
  s.first = scene.first;
  return s;
}

std::unique_ptr<LayerFrame> ButterchurnLayer::prepareFrame(const SceneState& scene, const FrameInputs& inputs) {
  if (!host_) return nullptr;
  auto pass = std::make_unique<PreparedPass>();
  // A pass is returned even when it is not ready; draw() then shows the last rendered picture
  // again.
  pass->ready = prepareScene(snapshotScene(inputs, scene), pass->frame);
  return pass;
}

std::optional<std::string> ButterchurnLayer::randomPresetName() {
  if (presetNames_.empty()) return std::nullopt;
  const double r = nextRandom(randomState_);
  // Only the first 100 names take part: with 250 presets, r = 0.5 picks index 50. r has to be
  // below 1 for the index to stay in range.
  const double count = std::min<double>(static_cast<double>(presetNames_.size()), 100);
  const auto index = static_cast<std::size_t>(std::floor(count * r));
  const auto& name = presetNames_[index];
  // The random state has already advanced here, so a name without a path still uses up one draw.
  if (!presetPaths_.contains(name)) return std::nullopt;
  return name;
}

const std::string& ButterchurnLayer::presetText(const std::string& presetName) {
  const auto cached = presetTexts_.find(presetName);
  if (cached != presetTexts_.end()) return cached->second;
  const auto path = presetPaths_.find(presetName);
  std::string text = path == presetPaths_.end() ? std::string() : core::readFileOrEmpty(path->second);
  // Empty results are cached as well, so a failed read is not tried again. Map references survive
  // later insertions, which keeps the returned one valid.
  return presetTexts_.emplace(presetName, std::move(text)).first->second;
}

void ButterchurnLayer::switchPreset(const std::string& presetName, double blendSeconds) {
  const auto& text = presetText(presetName);
  // A preset that cannot be had leaves the one before running; each is reported once.
  const auto report = [&](const std::string& why) {
    if (reportedPresets_.insert(presetName).second) {
      core::log(core::LogLevel::warning, "video export: the visualizer preset '" + presetName + "' " + why +
                                             "; the preset before it goes on");
    }
  };
  if (text.empty()) {
    report(presetPaths_.contains(presetName) ? "has no file or an empty one" : "was not sent");
    return;
  }
  std::string error;
  if (!host_->loadPreset(text, blendSeconds, error, presetName)) report("does not load: " + error);
}

bool ButterchurnLayer::prepareScene(const SceneSnapshot& s, PreparedFrame& frame) {
  double elapsedMs = 0;
  // Only the incoming scene moves the clock; during a transition the outgoing one would otherwise
  // count the same time twice.
  if (!s.outgoing) {
    const double ms = s.seconds * 1000;
    elapsedMs = ms - lastMilliseconds_;
    lastMilliseconds_ = ms;
  }
  const std::int32_t style = s.settings ? s.settings->animationStyle : 0;
  const std::string key = s.settings ? s.settings->key : std::string();
  if (!started_ || style != currentStyle_) {
    if (style == -1) {
      // Without a key, or while outgoing, a random style leaves started_ and currentStyle_ alone,
      // so the choice is tried again on the next frame.
      if (!s.outgoing && !key.empty()) {
        // A failed draw is remembered as an empty string, so the same settings record does not
        // draw again here; the running preset simply stays.
        if (!chosenPresets_.contains(key)) chosenPresets_[key] = randomPresetName().value_or(std::string());
        const auto chosen = chosenPresets_[key];
        started_ = true;
        currentStyle_ = -1;
        if (!chosen.empty()) switchPreset(chosen, s.first ? 0 : 2.0);
      }
    } else {
      started_ = true;
      currentStyle_ = style;
      // An index outside the list is still recorded as the current style, which avoids checking it
      // again each frame.
      if (style >= 0 && static_cast<std::size_t>(style) < presetNames_.size()) {
        switchPreset(presetNames_[static_cast<std::size_t>(style)], s.first ? 0 : 2.0);
      }
    }
  }
  // The length is multiplied by 4 to get beats: a length of 2 changes the preset after 8. The
  // absolute difference lets a jump back in time trigger a change too.
  if (!s.outgoing && style == -1 && s.settings && s.settings->animationCycleLength > 0 &&
      std::fabs(s.beat - lastCycleBeat_) >= static_cast<double>(s.settings->animationCycleLength) * 4) {
    // Rounding keeps the changes near whole beats: one noticed at beat 8.3 stores 8, so the next
    // is due at 16.
    lastCycleBeat_ = jsmath::round(s.beat);
    if (const auto next = randomPresetName()) {
      switchPreset(*next, 2.0);
      if (!key.empty() && chosenPresets_.contains(key)) chosenPresets_[key] = *next;
    }
  }
  if (fps_ > 30) {
    // At 60 fps k is 2 and only even frames are rendered; at 40 fps k is 1 and none is skipped.
    // This comes after the preset logic, so a switch on a skipped frame still happens.
    const auto k = core::saturatingCast<std::int64_t>(jsmath::round(fps_ / 30.0));
    if (k > 0 && s.index % k != 0) return false;
  }
  // Outgoing scenes, the first frame at time 0 and backward jumps have no positive elapsed time
  // and use a thirtieth of a second.
  const double dt = elapsedMs > 0 ? elapsedMs / 1000 : 1.0 / 30;
  host_->prepareFrame(s.timeBytesLeft, s.timeBytesLeft, s.timeBytesRight, dt, frame);
  return true;
}

void ButterchurnLayer::draw(const LayerContext& context) {
  if (!host_) return;
  // A missing frame, or one of another type, gives null and is prepared here instead.
  const PreparedPass* pass = context.frame ? dynamic_cast<const PreparedPass*>(context.frame) : nullptr;
  if (!pass) {
    ownPass_.ready = prepareScene(snapshotScene(*context.inputs, *context.scene), ownPass_.frame);
    pass = &ownPass_;
  }
  if (!imagesGiven_) {
    host_->setBuiltinImages(cloudsImage_, emptyImage_);
    imagesGiven_ = true;
  }
  const auto& frameTarget = *context.target;
  // Drawing straight into the frame needs equal sizes and no skipped frames; above 30 fps the
  // picture must stay in target_ to be shown again.
  const bool direct =
      fps_ <= 30 && target_->width() == frameTarget.width() && target_->height() == frameTarget.height();
  if (pass->ready) {
    host_->drawFrame(pass->frame, direct ? frameTarget.framebuffer() : 0);
    host_->endDrawing();
  }
  if (!direct) {
    // An enabled scissor test would clip the blit.
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
    gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frameTarget.framebuffer());
    const bool same = target_->width() == frameTarget.width() && target_->height() == frameTarget.height();
    gl_->glBlitFramebuffer(0, 0, static_cast<GLint>(target_->width()), static_cast<GLint>(target_->height()), 0, 0,
                           static_cast<GLint>(frameTarget.width()), static_cast<GLint>(frameTarget.height()),
                           GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  }
  // The blit and the renderer may leave another framebuffer bound, so the frame's own is bound
  // again for what follows.
  frameTarget.bind();
}

}  // namespace tessaro::audio_engine::video::bc
