#pragma once
// The audio sink through which the engine's mix renderer feeds a video export: every mixed block
// and the beat it starts at go to the export's driver, and the end waits until the video is
// written. A refused block ends the render with the export's failure text.
#include <memory>
#include <string>
#include <vector>

#include "engine/export/sinks/audio_sink.h"
#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {

class VideoSink : public exporter::AudioSink {
 public:
  explicit VideoSink(std::shared_ptr<ExportDriver> driver) : driver_(std::move(driver)) {}

  void writePlanar(const float* left, const float* right, std::size_t frames) override;
  void writeInterleaved(const float* samples, std::size_t frames) override;
  void setBeatTime(double beat) override;
  // Never throws: the outcome is read from ok() and error() afterwards.
  void finish() override;

  bool ok() const noexcept { return ok_; }
  const std::string& error() const noexcept { return error_; }

 private:
  [[noreturn]] void fail();

  std::shared_ptr<ExportDriver> driver_;
  std::vector<float> scratch_;
  bool failed_ = false;
  bool ok_ = false;
  std::string error_;
};

}  // namespace tessaro::audio_engine::video
