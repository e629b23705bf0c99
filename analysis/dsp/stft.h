#pragma once
// Short-time magnitude spectra of a float signal, block by block, through one FFT plan.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "analysis/dsp/fft_plan.h"
#include "analysis/dsp/matrix.h"

namespace tessaro::inference::dsp {

struct STFTOptions {
  int hop = 0;           // 0 or less: FFT length / 4
  int windowLength = 0;  // 0 or less: the FFT length; a shorter window sits in the middle of the frame
  int windowType = 0;    // 0 periodic Hann, 1 Hamming, 2 Blackman
  bool center = true;    // frames centred on multiples of the hop, the signal extended by half the FFT length
  int padMode = 0;       // 1 zeros; any other value reflects at the ends (edge not repeated, zero beyond)
  bool normalize = false;  // magnitudes times 1 / sqrt(FFT length)
};

class STFT {
 public:
  // Throws DspError as FFTPlan::create does.
  STFT(int fftLength, std::int32_t fftBackend);

  int fftLength() const noexcept { return fftLength_; }
  int binCount() const noexcept { return fftLength_ / 2 + 1; }

  int frameCount(std::size_t signalLength, const STFTOptions& options) const;

  // (first frame index, bins x frames magnitudes of that block), on the calling thread.
  using BlockCallback = std::function<void(int, const Matrix&)>;
  // Blocks of framesPerBlock frames (at least 1) in order; blocks of 256 frames or more are computed
  // in parallel. A signal shorter than one frame logs a warning and calls nothing.
  void processBlocks(std::span<const float> signal, const STFTOptions& options, int framesPerBlock,
                     const BlockCallback& callback) const;

 private:
  int fftLength_;
  std::unique_ptr<FFTPlan> plan_;
};

}  // namespace tessaro::inference::dsp
