/*
 * Turns a float signal into magnitude spectra by cutting it into overlapping frames, weighting
 * each with a window, running the shared FFT plan and storing scaled magnitudes as a bins x frames
 * matrix. frameCount decides how much work there is, and processBlocks walks those frames in
 * blocks. Each block is filled completely, across threads when it is large, before the callback
 * sees it on the calling thread. One matrix serves all the blocks, so a callback has to copy
 * whatever it wants to keep after it returns.
 */
#include "analysis/dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/ipc/logger.h"

namespace tessaro::inference::dsp {
namespace {

int hopOf(const STFTOptions& options, int fftLength) { return options.hop > 0 ? options.hop : fftLength / 4; }

// The window of the FFT length, with a shorter window placed in its middle.
std::vector<float> makeWindow(const STFTOptions& options, int fftLength) {
  // Capping at the FFT length keeps the offset below from going negative. For 256 in an FFT of 512
  // the offset is 128, so entries 128 to 383 are filled and the rest stay 0.
  const int length = options.windowLength > 0 ? std::min(options.windowLength, fftLength) : fftLength;
  const int offset = (fftLength - length) / 2;
  std::vector<float> window(static_cast<std::size_t>(fftLength), 0.0f);
  for (int i = 0; i < length; ++i) {
    // Dividing by length, not length - 1, makes the window periodic: the peak falls at i = length
    // / 2, and the value that would repeat the first one is left out.
    const double phase = 2.0 * std::numbers::pi * i / length;
    double w = 0.0;
    switch (options.windowType) {
      case 1: w = 0.54 - 0.46 * std::cos(phase); break;
      case 2: w = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase); break;
      default: w = 0.5 * (1.0 - std::cos(phase)); break;
    }
    window[static_cast<std::size_t>(offset + i)] = static_cast<float>(w);
  }
  return window;
}

// The sample at index i of the signal extended past its ends.
float sampleAt(std::span<const float> signal, long i, bool reflect) {
  const long n = static_cast<long>(signal.size());
  if (i >= 0 && i < n) return signal[static_cast<std::size_t>(i)];
  if (!reflect) return 0.0f;
  // Mirrors about the end sample itself: with n = 5, index -1 reads sample 1 and index 5 reads
  // sample 3.
  const long mirrored = i < 0 ? -i : 2 * (n - 1) - i;
  // One reflection can still land outside a signal shorter than the overhang, and such samples are
  // 0. An empty signal gives 0 at every index.
  return mirrored >= 0 && mirrored < n ? signal[static_cast<std::size_t>(mirrored)] : 0.0f;
}

// |z| as std::abs gives it (hypotf rounds the square root of the sum taken in double), without its
// call per bin.
float magnitudeOf(std::complex<float> z) {
  const double re = z.real();
  const double im = z.imag();
  return static_cast<float>(std::sqrt(re * re + im * im));
}

}  // namespace

STFT::STFT(int fftLength, std::int32_t fftBackend) : fftLength_(fftLength), plan_(FFTPlan::create(fftLength, fftBackend)) {}

int STFT::frameCount(std::size_t signalLength, const STFTOptions& options) const {
  // Centring adds half an FFT length at each end, so even an empty signal yields one frame.
  const long long extended = static_cast<long long>(signalLength) + (options.center ? fftLength_ : 0);
  if (extended < fftLength_) return 0;
  // The integer division drops a tail that does not fill a whole frame. 44100 centred samples at
  // hop 441 give 44100 / 441 + 1 = 101.
  return static_cast<int>((extended - fftLength_) / hopOf(options, fftLength_) + 1);
}

void STFT::processBlocks(std::span<const float> signal, const STFTOptions& options, int framesPerBlock,
                         const BlockCallback& callback) const {
  const int frames = frameCount(signal.size(), options);
  if (frames <= 0) {
    Logger::instance().log(Logger::Level::Warn, "STFT: signal too short for one frame, no blocks");
    return;
  }
  const int hop = hopOf(options, fftLength_);
  const int bins = binCount();
  const std::vector<float> window = makeWindow(options, fftLength_);
  const long shift = options.center ? fftLength_ / 2 : 0;
  const bool reflect = options.padMode != 1;
  const float scale = options.normalize ? 1.0f / std::sqrt(static_cast<float>(fftLength_)) : 1.0f;
  const int perBlock = std::max(1, framesPerBlock);

  Matrix block;
  for (int first = 0; first < frames; first += perBlock) {
    const int count = std::min(perBlock, frames - first);
    block.rows = bins;
    block.cols = count;
    // assign also clears the previous block's values. Later blocks are never larger than the
    // first, so its storage can be reused.
    block.data.assign(static_cast<std::size_t>(bins) * static_cast<std::size_t>(count), 0.0f);
    // The block's rows are bins: frames go in tiles whose magnitudes are then written row by row,
    // a cache line at a time, instead of one bin per row of the block.
    constexpr int kTile = 16;
    const int tiles = (count + kTile - 1) / kTile;
    // Each tile writes only its own columns j0 to j0 + n - 1, so threads never touch the same
    // element. The scratch buffers are parameters because each thread must bring its own.
    auto tileAt = [&](int t, std::vector<float>& frame, std::vector<std::complex<float>>& spectrum, std::vector<float>& tile) {
      const int j0 = t * kTile;
      const int n = std::min(kTile, count - j0);
      for (int jj = 0; jj < n; ++jj) {
        // Widened to long before multiplying by the hop. With an FFT of 2048 and centring, frame 0
        // starts at -1024, which puts sample 0 in the middle of the frame.
        const long start = static_cast<long>(first + j0 + jj) * hop - shift;
        // Frames wholly inside the signal skip the per-sample range checks; only those overlapping
        // an end go through sampleAt.
        if (start >= 0 && start + fftLength_ <= static_cast<long>(signal.size())) {
          const float* samples = signal.data() + start;
          for (int i = 0; i < fftLength_; ++i) frame[static_cast<std::size_t>(i)] = samples[i] * window[static_cast<std::size_t>(i)];
        } else {
          for (int i = 0; i < fftLength_; ++i) {
            frame[static_cast<std::size_t>(i)] = sampleAt(signal, start + i, reflect) * window[static_cast<std::size_t>(i)];
          }
        }
        // The plan is shared by all threads, so forward must allow concurrent calls that use
        // separate buffers.
        plan_->forward(frame.data(), spectrum.data());
        float* magnitudes = tile.data() + static_cast<std::size_t>(jj) * static_cast<std::size_t>(bins);
        for (int k = 0; k < bins; ++k) magnitudes[k] = magnitudeOf(spectrum[static_cast<std::size_t>(k)]) * scale;
      }
      for (int k = 0; k < bins; ++k) {
        float* row = block.row(k) + j0;
        for (int jj = 0; jj < n; ++jj) row[jj] = tile[static_cast<std::size_t>(jj) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)];
      }
    };
#pragma omp parallel if (count >= 256)
    {
      // Declared inside the parallel region, so the buffers are allocated once per thread and
      // reused for all its tiles.
      std::vector<float> frame(static_cast<std::size_t>(fftLength_));
      std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(bins));
      std::vector<float> tile(static_cast<std::size_t>(kTile) * static_cast<std::size_t>(bins));
#pragma omp for schedule(static)
      for (int t = 0; t < tiles; ++t) tileAt(t, frame, spectrum, tile);
    }
    callback(first, block);
  }
}

}  // namespace tessaro::inference::dsp
