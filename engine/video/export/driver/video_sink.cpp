/*
 * Passes interleaved stereo blocks to the driver until it refuses one; ok_ and error_ then take
 * their outcome from waitFinished, reached through fail or finish.
 */
#include "engine/video/export/driver/video_sink.h"

#include <stdexcept>

namespace tessaro::audio_engine::video {

void VideoSink::writePlanar(const float* left, const float* right, std::size_t frames) {
  if (failed_) return;
  // Left {1, 2} and right {3, 4} become 1, 3, 2, 4.
  scratch_.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    scratch_[2 * i] = left[i];
    scratch_[2 * i + 1] = right[i];
  }
  if (!driver_->pushAudio(scratch_.data(), frames)) fail();
}

void VideoSink::writeInterleaved(const float* samples, std::size_t frames) {
  if (failed_) return;
  if (!driver_->pushAudio(samples, frames)) fail();
}

void VideoSink::setBeatTime(double beat) { driver_->setBeat(beat); }

void VideoSink::finish() {
  driver_->endAudio();
  ok_ = driver_->waitFinished(error_);
}

void VideoSink::fail() {
  // Set before the throw, so that later writes return at once instead of throwing again.
  failed_ = true;
  // The driver refused the block because the export was cancelled or has ended.
  ok_ = driver_->waitFinished(error_);
  throw std::runtime_error(error_.empty() ? "the video export failed" : error_);
}

}  // namespace tessaro::audio_engine::video
