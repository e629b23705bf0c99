#pragma once
// Self-similarity lag matrices of a track's log band features: for every frame and lag (in frames
// pooled by timePool, up to maxLag) the similarity of the frame to the frame that many steps earlier,
// judged against how close both frames usually come to their neighbours; pooled over lags into two
// matrices of lagBins rows and resampled to the features' frame count.
#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/dsp/dct_plan.h"
#include "analysis/ml/stage_timer.h"
#include "analysis/phrases/frame_matrix.h"
#include "analysis/phrases/sslm_config.h"

namespace tessaro::inference::phrases {

struct SslmResult {
  FrameMatrix sslm1;
  FrameMatrix sslm2;
};

class SslmBuilder {
 public:
  explicit SslmBuilder(std::int32_t fftBackend) : fftBackend_(fftBackend), timer_("SSLM", Logger::Level::Info) {}

  // features: F x T with T >= timePool. progress (may be empty) gets fractions 0 to 1 from worker
  // threads. Throws DspError for an FFT backend without DCT plans.
  SslmResult compute(const FrameMatrix& features, const SslmConfig& config, const std::function<void(float)>& progress);

 private:
  std::int32_t fftBackend_;
  std::unique_ptr<dsp::DCTPlan> dct_;
  int dctSize_ = 0;
  ml::StageTimer timer_;
};

}  // namespace tessaro::inference::phrases
