/*
 * Turns requested times in microseconds into one or two decoded frames. sampleAt starts the
 * decoder on its first call, advance pops frames until the next one lies ahead of the request, and
 * seek drops the held frames and restarts the decoder. current_ and next_ form a two-frame window,
 * while lastReturned_ remembers what was shown so that a change of frame can be blended.
 */
#include "engine/video/gl/background_video/video_player.h"

#include <algorithm>
#include <cmath>

namespace tessaro::audio_engine::video {

double clampVideoStart(double seconds, double duration) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  if (!std::isfinite(duration) || duration <= 0) return seconds;
  // For a 10 s video a start of 12 becomes 9.95; below 0.05 s of duration the inner max keeps the
  // limit at 0.
  return std::min(seconds, std::max(duration - 0.05, 0.0));
}

VideoPlayer::VideoPlayer(std::filesystem::path path, double startSeconds, std::string key)
    : path_(std::move(path)), startSeconds_(startSeconds), key_(std::move(key)) {}

std::string VideoPlayer::error() const { return decoder_ ? decoder_->error() : std::string(); }

namespace {

constexpr double kSameTimeSeconds = 0.5e-6;

}  // namespace

std::optional<VideoSample> VideoPlayer::sampleAt(double t, bool loop) {
  if (!started_) {
    started_ = true;
    decoder_ = VideoDecoder::start(path_);
    if (!decoder_->waitReady()) {
      failed_ = true;
    } else {
      durationMicros_ = decoder_->duration() * 1'000'000;
      restart(clampVideoStart(startSeconds_, decoder_->duration()));
    }
  }
  if (failed_) return std::nullopt;
  if (loop && durationMicros_ != 0) {
    t = std::fmod(t, durationMicros_);
    // In a 10 s video a request at 10.2 s wraps to 0.2 s, and being below the last request it
    // means a new round.
    if (t < lastRequestedMicros_) seek(t / 1'000'000);
  }
  lastRequestedMicros_ = t;
  const double s = t / 1'000'000;
  advance(s);
  if (!current_) {
    if (!loop || durationMicros_ == 0) return std::nullopt;
    seek(s);
    advance(s);
    if (!current_) return std::nullopt;
  }
  std::shared_ptr<const DecodedFrame> shown = current_;
  // In a gap, after current_ has run out but before next_ is due, the coming frame is shown early.
  if (next_ && s > current_->time + current_->duration) shown = next_;

  VideoSample sample{shown, nullptr, 1};
  if (lastReturned_ && shown != lastReturned_) {
    const double d = std::round(lastReturned_->time * 1'000'000);
    const double e = std::round(shown->time * 1'000'000);
    if (e - d > 0) {
      // With the last frame at 1.000 s, the shown one at 1.100 s and t at 1.025 s, the weight is
      // 0.25.
      const double weight = (t - d) / (e - d);
      if (weight > 0.05 && weight < 0.95) sample = {lastReturned_, shown, weight};
    }
  }
  lastReturned_ = shown;
  lastReturnedMicros_ = t;
  return sample;
}

void VideoPlayer::advance(double s) {
  // A request at a frame's own time shows that frame; requests come in whole microseconds, so a
  // frame time within half of one counts as reached.
  while (next_ && s > next_->time - kSameTimeSeconds && !ended_) {
    current_ = std::move(next_);
    next_ = decoder_->pop();
    // current_ keeps the last frame when the queue gives no more.
    if (!next_) ended_ = true;
  }
}

void VideoPlayer::seek(double s) {
  lastReturned_.reset();
  current_.reset();
  next_.reset();
  const double start = clampVideoStart(s, durationMicros_ / 1'000'000);
  lastReturnedMicros_ = lastRequestedMicros_ = start * 1'000'000;
  restart(start);
}

void VideoPlayer::restart(double s) {
  decoder_->restart(s);
  ended_ = false;
  current_ = decoder_->pop();
  if (current_) {
    next_ = decoder_->pop();
    if (!next_) ended_ = true;
  } else {
    ended_ = true;
  }
}

}  // namespace tessaro::audio_engine::video
