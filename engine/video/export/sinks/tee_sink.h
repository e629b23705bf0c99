#pragma once
// Feeds two sinks in turn, so that one export can write an MP4 file and hand its output to
// JavaScript at once: the second is asked only when the first succeeded. Frames go in memory.
#include <memory>

#include "engine/video/export/sinks/frame_sink.h"

namespace tessaro::audio_engine::video {

class TeeSink : public FrameSink {
 public:
  TeeSink(std::unique_ptr<FrameSink> first, std::unique_ptr<FrameSink> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  ~TeeSink() override;

  bool writeAudio(const float* samples, std::size_t frames, std::string& error) override;
  bool writeVideo(const VideoFrameView& frame, std::string& error) override;
  bool finish(std::string& error) override;
  void abandon() override;

 private:
  std::unique_ptr<FrameSink> first_;
  std::unique_ptr<FrameSink> second_;
};

}  // namespace tessaro::audio_engine::video
