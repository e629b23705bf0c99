#pragma once
// How long the live blocks take to render: accumulated over windows of 22 blocks, after each of
// which the window's mean, maximum and standard deviation (seconds) become the published figures.
// Render thread only; nothing allocates.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessaro::audio_engine::engine {

class RenderTiming {
 public:
  static constexpr std::int32_t kWindow = 22;

  struct Figures {
    double mean = 0.0;
    double maximum = 0.0;
    double deviation = 0.0;
    std::int32_t blocks = 0;  // the window's length once one was published, else 0
  };

  void account(double seconds) {
    ++count_;
    sum_ += seconds;
    sumOfSquares_ += seconds * seconds;
    maximum_ = std::max(maximum_, seconds);
    if (count_ < kWindow) return;
    const double mean = sum_ / kWindow;
    published_ = Figures{mean, maximum_, std::sqrt(std::max(sumOfSquares_ / kWindow - mean * mean, 0.0)), kWindow};
    count_ = 0;
    sum_ = sumOfSquares_ = maximum_ = 0.0;
  }

  const Figures& published() const { return published_; }

 private:
  std::int32_t count_ = 0;
  double sum_ = 0.0;
  double sumOfSquares_ = 0.0;
  double maximum_ = 0.0;
  Figures published_;
};

}  // namespace tessaro::audio_engine::engine
