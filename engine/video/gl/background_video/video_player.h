#pragma once
// Plays one background video at the times the drawing thread asks for, on the video's own time
// line: it keeps the current and the next decoded frame, seeks when a looping video wraps, and
// blends two frames when a request falls between them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/video/gl/background_video/decoded_frame.h"
#include "engine/video/gl/background_video/video_decoder.h"

namespace tessaro::audio_engine::video {

// Draw base fully, then overlay (when present) with opacity overlayWeight.
struct VideoSample {
  std::shared_ptr<const DecodedFrame> base;
  std::shared_ptr<const DecodedFrame> overlay;
  double overlayWeight = 1;
};

// Where playback may begin: 0 for a start that is not finite or not above 0, the start itself for
// an unknown duration, else at most 0.05 s before the end.
double clampVideoStart(double seconds, double duration);

class VideoPlayer {
 public:
  VideoPlayer(std::filesystem::path path, double startSeconds, std::string key);

  // The frame or frames to show at micros; none for a video that failed, or a non-looping one
  // past its frames. The first call starts the decoder and waits for its probe.
  std::optional<VideoSample> sampleAt(double micros, bool loop);

  bool failed() const noexcept { return failed_; }
  bool ended() const noexcept { return ended_; }
  double lastReturnedMicros() const noexcept { return lastReturnedMicros_; }
  double startSeconds() const noexcept { return startSeconds_; }
  const std::string& key() const noexcept { return key_; }
  // The decoder's failure text (empty while it works or before the first sample).
  std::string error() const;

 private:
  void advance(double seconds);
  void seek(double seconds);
  void restart(double seconds);

  std::filesystem::path path_;
  double startSeconds_;
  std::string key_;
  bool started_ = false;
  bool failed_ = false;
  bool ended_ = false;
  double durationMicros_ = 0;
  double lastReturnedMicros_ = 0;
  double lastRequestedMicros_ = 0;
  std::unique_ptr<VideoDecoder> decoder_;
  std::shared_ptr<const DecodedFrame> current_;
  std::shared_ptr<const DecodedFrame> next_;
  std::shared_ptr<const DecodedFrame> lastReturned_;
};

}  // namespace tessaro::audio_engine::video
