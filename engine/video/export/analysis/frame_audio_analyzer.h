#pragma once
// Turns the audio block of each planned frame into what the audio-driven layers draw: a weighted,
// smoothed and blurred spectrum of 1024 bars a channel scaled to the video's height, the smoothed
// spectrum before scaling, a level, the block's samples and 1024 time-domain bytes a channel. The
// arithmetic follows the application's JavaScript analysis (doubles, Float32Array stores, the
// JavaScript engine's maths), and the smoothing carries over from frame to frame.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/synth/kernels/spectrum_analyser.h"
#include "engine/video/model/block_views.h"
#include "engine/video/model/frame_audio.h"
#include "engine/video/model/settings_record.h"

namespace tessaro::audio_engine::video {

class FrameAudioAnalyzer {
 public:
  static constexpr std::size_t kBars = 1024;

  FrameAudioAnalyzer(std::int32_t sampleRate, std::int32_t width, std::int32_t height);

  // Views in out point into the analyzer until the next call. Without audio the last block's values
  // stay; without fullAnalysis only the samples and time bytes follow the block.
  void analyze(const BlockViews& views, const SettingsRecord& settings, bool fullAnalysis, FrameAudio& out);

  const std::array<float, kBars>& weights() const noexcept { return weights_; }

  // The raised-cosine blur of the bars with the radius; a radius of 0, or one for which 2 x radius + 1
  // is no whole number from 0 to 1000000, leaves them as they are.
  static void blur(std::array<float, kBars>& bars, double radius);

 private:
  void analyzeSpectrum(std::span<const float> interleaved, double intensity, double blurRadius);
  void transform(std::size_t n);

  std::int32_t sampleRate_;
  std::int32_t width_;
  std::int32_t height_;
  std::array<std::array<float, kBars>, 2> spectrum_{};
  std::array<std::array<float, kBars>, 2> smoothed_{};
  std::array<std::array<float, kBars>, 2> display_{};
  std::array<float, kBars> weights_{};
  double level_ = 0;
  std::vector<float> complexBuffer_;
  std::map<std::size_t, synth::SpectrumAnalyser> plans_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::size_t blockFrames_;  // sample frames of the last block; left_ and right_ may hold more
};

}  // namespace tessaro::audio_engine::video
