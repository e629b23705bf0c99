/*
 * Makes copies of a frame's inputs independent: the views are copied first and then pointed at
 * vectors the copy owns.
 */
#include "engine/video/model/frame_inputs.h"

namespace tessaro::audio_engine::video {
namespace {

// The returned view holds only until storage next changes.
std::span<const float> keep(std::vector<float>& storage, std::span<const float> view) {
  storage.assign(view.begin(), view.end());
  return {storage.data(), storage.size()};
}

}  // namespace

FrameInputs::FrameInputs(const FrameInputs& other)
    : frame(other.frame),
      audio(other.audio),
      analysis(other.analysis),
      frameMs(other.frameMs),
      fps(other.fps),
      sampleRate(other.sampleRate),
      width(other.width),
      height(other.height) {
  copyArraysFrom(other.analysis);
}

FrameInputs& FrameInputs::operator=(const FrameInputs& other) {
  // Without this, keep would assign a vector from its own elements, which assign does not allow.
  if (this == &other) return *this;
  frame = other.frame;
  audio = other.audio;
  analysis = other.analysis;
  frameMs = other.frameMs;
  fps = other.fps;
  sampleRate = other.sampleRate;
  width = other.width;
  height = other.height;
  // The old layer data belonged to the frame being overwritten.
  layerFrame.reset();
  copyArraysFrom(other.analysis);
  return *this;
}

// A view added to FrameAudio needs a line here, or copies would keep pointing into the source's
// arrays.
void FrameInputs::copyArraysFrom(const FrameAudio& source) {
  analysis.spectrumLeft = keep(spectrumLeft_, source.spectrumLeft);
  analysis.spectrumRight = keep(spectrumRight_, source.spectrumRight);
  analysis.smoothedLeft = keep(smoothedLeft_, source.smoothedLeft);
  analysis.smoothedRight = keep(smoothedRight_, source.smoothedRight);
  analysis.samplesLeft = keep(samplesLeft_, source.samplesLeft);
  analysis.samplesRight = keep(samplesRight_, source.samplesRight);
}

}  // namespace tessaro::audio_engine::video
