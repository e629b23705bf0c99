/*
 * Passes each call to the first sink, then to the second, stopping at a failure so that the error
 * text is that of the sink that failed.
 */
#include "engine/video/export/sinks/tee_sink.h"

namespace tessaro::audio_engine::video {

TeeSink::~TeeSink() {
  second_.reset();
  first_.reset();
}

bool TeeSink::writeAudio(const float* samples, std::size_t frames, std::string& error) {
  return first_->writeAudio(samples, frames, error) && second_->writeAudio(samples, frames, error);
}

bool TeeSink::writeVideo(const VideoFrameView& frame, std::string& error) {
  return first_->writeVideo(frame, error) && second_->writeVideo(frame, error);
}

// If the second fails, the first has already completed its output.
bool TeeSink::finish(std::string& error) { return first_->finish(error) && second_->finish(error); }

void TeeSink::abandon() {
  first_->abandon();
  second_->abandon();
}

}  // namespace tessaro::audio_engine::video
