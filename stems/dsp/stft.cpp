#include "stems/dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/threads/processor_affinity.h"
#include "stems/dsp/aligned_allocator.h"
#include "stems/dsp/fft_plan.h"

namespace tessaro::dsp {
namespace {

using Complex = std::complex<float>;

// Frames a worker transforms before it writes them out (stft) or after it gathers them (istft): the
// spectrogram's layout puts one frame's bins a row of frames apart, so frames are moved in blocks
// that fill whole cache lines instead of one value per line.
constexpr std::int64_t kFrameBlock = 16;

// Spectra in a block start on 64-byte boundaries, where FFTW's vectorised plans can write them.
std::size_t alignedStride(int bins) { return (static_cast<std::size_t>(bins) + 7) / 8 * 8; }

// One worker per processor this process may run on.
int workerCount() { return platform::os::allowedProcessorCount(); }

// Runs body(worker) for every worker whose range is not empty, one thread each, and joins them all
// before it returns; the first failure (of a body or of starting a thread) is rethrown after the join.
template <typename Body>
void runWorkers(int workers, std::int64_t items, Body body) {
  const std::int64_t chunk = (items + workers - 1) / workers;
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(workers));
  std::exception_ptr startFailure;
  for (int worker = 0; worker < workers; ++worker) {
    const std::int64_t first = worker * chunk;
    const std::int64_t end = std::min(items, first + chunk);
    if (first >= end) continue;
    try {
      threads.emplace_back([&, worker, first, end] {
        try {
          body(worker, first, end);
        } catch (...) {
          failures[static_cast<std::size_t>(worker)] = std::current_exception();
        }
      });
    } catch (...) {
      startFailure = std::current_exception();
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (startFailure) std::rethrow_exception(startFailure);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// The window of one frame: n_fft values, the given (or default) window of win_length values in the
// middle.
std::vector<float> frameWindow(int n_fft, int win_length, const FloatTensor1& window) {
  if (win_length < 1 || win_length > n_fft) {
    throw std::invalid_argument("win_length must lie between 1 and n_fft");
  }
  FloatTensor1 own;
  const FloatTensor1* values = &window;
  if (window.empty()) {
    own = hannWindow(win_length, false);
    values = &own;
  } else if (window.size(0) != win_length) {
    throw std::invalid_argument("The window must hold win_length values");
  }
  std::vector<float> frame(static_cast<std::size_t>(n_fft), 0.0f);
  const int start = (n_fft - win_length) / 2;
  std::copy(values->data(), values->data() + win_length, frame.begin() + start);
  return frame;
}

void checkHop(int hop_length) {
  if (hop_length < 1) throw std::invalid_argument("hop_length must be at least 1");
}

std::int64_t reflectIndex(std::int64_t p, std::int64_t length) {
  if (length == 1) return 0;
  if (p >= 0 && p < length) return p;
  const std::int64_t period = length <= 2 ? 2 : 2 * length - 2;
  std::int64_t m = std::llabs(p % period);
  if (m >= length) m = std::max<std::int64_t>(2 * length - 2 - m, 0);
  return std::clamp<std::int64_t>(m, 0, length - 1);
}

}  // namespace

FloatTensor1 hannWindow(int length, bool periodic) {
  if (length <= 0) return FloatTensor1();
  FloatTensor1 window({length});
  if (length == 1) {
    window(0) = 1.0f;
    return window;
  }
  const float denominator = static_cast<float>(periodic ? length : length - 1);
  for (int i = 0; i < length; ++i) {
    const float c = std::cos(static_cast<float>(i) * 6.2831855f / denominator);
    window(i) = (1.0f - c) * 0.5f;
  }
  return window;
}

FloatTensor2 padSignal(const FloatTensor2& signal, int left, int right, PadMode mode, float fill) {
  left = std::max(left, 0);
  right = std::max(right, 0);
  const std::int64_t rows = signal.size(0);
  const std::int64_t length = signal.size(1);
  const std::int64_t width = left + length + right;
  FloatTensor2 padded = FloatTensor2::filled({rows, width}, fill);
  if (length == 0) return padded;
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = signal.data() + r * length;
    float* out = padded.data() + r * width;
    std::memcpy(out + left, in, static_cast<std::size_t>(length) * sizeof(float));
    for (int j = 0; j < left; ++j) {
      if (mode == PadMode::Reflect) {
        out[j] = in[reflectIndex(left - j, length)];
      } else if (mode == PadMode::Edge) {
        out[j] = in[0];
      }
    }
    for (int j = 0; j < right; ++j) {
      if (mode == PadMode::Reflect) {
        out[left + length + j] = in[reflectIndex(length - 2 - j, length)];
      } else if (mode == PadMode::Edge) {
        out[left + length + j] = in[length - 1];
      }
    }
  }
  return padded;
}

ComplexTensor3 stft(const FloatTensor2& signal, int n_fft, int hop_length, int win_length, const FloatTensor1& window,
                    bool center, int pad_mode, bool normalized, bool onesided) {
  checkHop(hop_length);
  const std::vector<float> frameWin = frameWindow(n_fft, win_length, window);

  FloatTensor2 centred;
  if (center) centred = padSignal(signal, n_fft / 2, n_fft / 2, static_cast<PadMode>(pad_mode), 0.0f);
  const FloatTensor2& padded = center ? centred : signal;
  const std::int64_t rows = padded.size(0);
  const std::int64_t paddedLength = padded.size(1);
  if (paddedLength < n_fft) {
    throw std::runtime_error("Padded signal length (" + std::to_string(paddedLength) + ") is less than n_fft (" +
                             std::to_string(n_fft) + "). Cannot compute STFT.");
  }

  const std::int64_t frames = (paddedLength - n_fft) / hop_length + 1;
  const int half = n_fft / 2;
  const std::int64_t bins = onesided ? half + 1 : n_fft;
  ComplexTensor3 result({rows, bins, frames});
  const float scale = normalized ? 1.0f / std::sqrt(static_cast<float>(n_fft)) : 1.0f;

  // One plan and buffer set per worker that will have frames to do.
  const int workers = workerCount();
  const std::int64_t used = std::min<std::int64_t>(workers, std::max<std::int64_t>(frames, 1));
  std::vector<AlignedVector<float>> frameBuffers(static_cast<std::size_t>(used),
                                                 AlignedVector<float>(static_cast<std::size_t>(n_fft)));
  const std::size_t stride = alignedStride(half + 1);
  std::vector<AlignedVector<Complex>> spectra(static_cast<std::size_t>(used),
                                              AlignedVector<Complex>(stride * kFrameBlock));
  std::vector<std::unique_ptr<FFTPlan>> plans;
  for (std::int64_t worker = 0; worker < used; ++worker) plans.push_back(FFTPlan::create(n_fft));

  for (std::int64_t r = 0; r < rows; ++r) {
    const float* row = padded.data() + r * paddedLength;
    Complex* out = result.data() + r * bins * frames;
    runWorkers(workers, frames, [&](int worker, std::int64_t first, std::int64_t end) {
      float* frame = frameBuffers[static_cast<std::size_t>(worker)].data();
      Complex* block = spectra[static_cast<std::size_t>(worker)].data();
      FFTPlan& plan = *plans[static_cast<std::size_t>(worker)];
      for (std::int64_t t0 = first; t0 < end; t0 += kFrameBlock) {
        const std::int64_t count = std::min(kFrameBlock, end - t0);
        for (std::int64_t b = 0; b < count; ++b) {
          const float* start = row + (t0 + b) * hop_length;
          for (int i = 0; i < n_fft; ++i) frame[i] = start[i] * frameWin[static_cast<std::size_t>(i)];
          plan.forward(frame, block + static_cast<std::size_t>(b) * stride);
        }
        for (int k = 0; k <= half; ++k) {
          Complex* to = out + k * frames + t0;
          for (std::int64_t b = 0; b < count; ++b) to[b] = block[static_cast<std::size_t>(b) * stride + static_cast<std::size_t>(k)] * scale;
        }
        if (!onesided) {
          for (int k = 1; k <= n_fft - half - 1; ++k) {
            Complex* to = out + (n_fft - k) * frames + t0;
            for (std::int64_t b = 0; b < count; ++b) {
              to[b] = std::conj(block[static_cast<std::size_t>(b) * stride + static_cast<std::size_t>(k)]) * scale;
            }
          }
        }
      }
    });
  }
  return result;
}

FloatTensor2 istft(const ComplexTensor3& spectrogram, int n_fft, int hop_length, int win_length,
                   const FloatTensor1& window, bool center, bool normalized, bool onesided, int length) {
  checkHop(hop_length);
  if (win_length < 1) win_length = n_fft;
  const std::vector<float> frameWin = frameWindow(n_fft, win_length, window);

  const std::int64_t rows = spectrogram.size(0);
  const std::int64_t bins = spectrogram.size(1);
  const std::int64_t frames = spectrogram.size(2);
  const int half = n_fft / 2;
  if (onesided && bins != half + 1) {
    throw std::runtime_error("For onesided=true, input freq dimension must be n_fft/2 + 1. Got " +
                             std::to_string(bins) + ", expected " + std::to_string(half + 1));
  }
  if (!onesided && bins != n_fft) {
    throw std::runtime_error("For onesided=false, input freq dimension must be n_fft. Got " + std::to_string(bins) +
                             ", expected " + std::to_string(n_fft));
  }

  const std::int64_t full = std::max<std::int64_t>((frames - 1) * hop_length + n_fft, 0);
  std::int64_t offset = 0;
  std::int64_t kept = full;
  if (center) {
    kept = std::max<std::int64_t>(full - 2 * half, 0);
    offset = half;
  }
  const std::int64_t target = length > 0 ? length : kept;
  const std::int64_t copied = std::min(kept, target);
  FloatTensor2 result = FloatTensor2::zeros({rows, target});

  // The summed squared window is the same for every row: it is formed once, in frame order as the
  // rows' sums are.
  std::vector<float> squared(static_cast<std::size_t>(n_fft));
  for (int i = 0; i < n_fft; ++i) squared[static_cast<std::size_t>(i)] = frameWin[static_cast<std::size_t>(i)] * frameWin[static_cast<std::size_t>(i)];
  std::vector<float> envelope(static_cast<std::size_t>(full), 0.0f);
  for (std::int64_t t = 0; t < frames; ++t) {
    for (int i = 0; i < n_fft && t * hop_length + i < full; ++i) {
      float& sum = envelope[static_cast<std::size_t>(t * hop_length + i)];
      sum = sum + squared[static_cast<std::size_t>(i)];
    }
  }
  const float scale = normalized ? std::sqrt(static_cast<float>(n_fft)) : 1.0f;

  const int workers = workerCount();
  const std::int64_t used = std::min<std::int64_t>(workers, std::max<std::int64_t>(rows, 1));
  const std::size_t stride = alignedStride(half + 1);
  std::vector<AlignedVector<Complex>> spectra(static_cast<std::size_t>(used),
                                              AlignedVector<Complex>(stride * kFrameBlock));
  std::vector<AlignedVector<float>> samples(static_cast<std::size_t>(used),
                                            AlignedVector<float>(static_cast<std::size_t>(n_fft)));
  std::vector<std::vector<float>> sums(static_cast<std::size_t>(used));
  std::vector<std::unique_ptr<FFTPlan>> plans;
  for (std::int64_t worker = 0; worker < used; ++worker) plans.push_back(FFTPlan::create(n_fft));

  runWorkers(workers, rows, [&](int worker, std::int64_t first, std::int64_t end) {
    Complex* block = spectra[static_cast<std::size_t>(worker)].data();
    float* x = samples[static_cast<std::size_t>(worker)].data();
    std::vector<float>& out = sums[static_cast<std::size_t>(worker)];
    FFTPlan& plan = *plans[static_cast<std::size_t>(worker)];
    for (std::int64_t r = first; r < end; ++r) {
      const Complex* in = spectrogram.data() + r * bins * frames;
      out.assign(static_cast<std::size_t>(full), 0.0f);
      for (std::int64_t t0 = 0; t0 < frames; t0 += kFrameBlock) {
        const std::int64_t count = std::min(kFrameBlock, frames - t0);
        // Bins 0 .. n_fft / 2 of the block's frames; a two-sided input's other bins are not read.
        for (int k = 0; k <= half; ++k) {
          const Complex* from = in + k * frames + t0;
          for (std::int64_t b = 0; b < count; ++b) block[static_cast<std::size_t>(b) * stride + static_cast<std::size_t>(k)] = from[b];
        }
        for (std::int64_t b = 0; b < count; ++b) {
          plan.backward(block + static_cast<std::size_t>(b) * stride, x);
          const std::int64_t start = (t0 + b) * hop_length;
          for (int i = 0; i < n_fft; ++i) {
            const std::int64_t position = start + i;
            if (position >= full) break;
            const float v = x[i] * scale;
            out[static_cast<std::size_t>(position)] = v * frameWin[static_cast<std::size_t>(i)] + out[static_cast<std::size_t>(position)];
          }
        }
      }
      float* row = result.data() + r * target;
      for (std::int64_t j = 0; j < copied; ++j) {
        const std::size_t position = static_cast<std::size_t>(offset + j);
        const float sum = envelope[position];
        row[j] = sum > 1e-10f ? out[position] / sum : 0.0f;
      }
    }
  });
  return result;
}

}  // namespace tessaro::dsp
