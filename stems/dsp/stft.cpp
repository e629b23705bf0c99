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

#include "stems/dsp/fft_plan.h"

namespace tessaro::dsp {
namespace {

using Complex = std::complex<float>;

int workerCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 4 : static_cast<int>(hardware);
}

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

  const int workers = workerCount();
  std::vector<std::vector<float>> frameBuffers(static_cast<std::size_t>(workers),
                                               std::vector<float>(static_cast<std::size_t>(n_fft)));
  std::vector<std::vector<Complex>> spectra(static_cast<std::size_t>(workers),
                                            std::vector<Complex>(static_cast<std::size_t>(half + 1)));
  std::vector<std::unique_ptr<FFTPlan>> plans;
  for (int worker = 0; worker < workers; ++worker) plans.push_back(FFTPlan::create(n_fft));

  for (std::int64_t r = 0; r < rows; ++r) {
    const float* row = padded.data() + r * paddedLength;
    Complex* out = result.data() + r * bins * frames;
    runWorkers(workers, frames, [&](int worker, std::int64_t first, std::int64_t end) {
      float* frame = frameBuffers[static_cast<std::size_t>(worker)].data();
      Complex* spectrum = spectra[static_cast<std::size_t>(worker)].data();
      FFTPlan& plan = *plans[static_cast<std::size_t>(worker)];
      for (std::int64_t t = first; t < end; ++t) {
        const float* start = row + t * hop_length;
        for (int i = 0; i < n_fft; ++i) frame[i] = start[i] * frameWin[static_cast<std::size_t>(i)];
        plan.forward(frame, spectrum);
        for (int k = 0; k <= half; ++k) out[k * frames + t] = spectrum[k] * scale;
        if (!onesided) {
          for (int k = 1; k <= n_fft - half - 1; ++k) out[(n_fft - k) * frames + t] = std::conj(spectrum[k]) * scale;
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
  FloatTensor2 output = FloatTensor2::zeros({rows, full});
  FloatTensor2 envelope = FloatTensor2::zeros({rows, full});
  std::vector<float> squared(static_cast<std::size_t>(n_fft));
  for (int i = 0; i < n_fft; ++i) squared[static_cast<std::size_t>(i)] = frameWin[static_cast<std::size_t>(i)] * frameWin[static_cast<std::size_t>(i)];
  const float scale = normalized ? std::sqrt(static_cast<float>(n_fft)) : 1.0f;

  const int workers = workerCount();
  std::vector<std::vector<Complex>> spectra(static_cast<std::size_t>(workers),
                                            std::vector<Complex>(static_cast<std::size_t>(half + 1)));
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(workers),
                                          std::vector<float>(static_cast<std::size_t>(n_fft)));
  std::vector<std::unique_ptr<FFTPlan>> plans;
  for (int worker = 0; worker < workers; ++worker) plans.push_back(FFTPlan::create(n_fft));

  runWorkers(workers, rows, [&](int worker, std::int64_t first, std::int64_t end) {
    Complex* spectrum = spectra[static_cast<std::size_t>(worker)].data();
    float* x = samples[static_cast<std::size_t>(worker)].data();
    FFTPlan& plan = *plans[static_cast<std::size_t>(worker)];
    for (std::int64_t r = first; r < end; ++r) {
      const Complex* in = spectrogram.data() + r * bins * frames;
      float* out = output.data() + r * full;
      float* env = envelope.data() + r * full;
      for (std::int64_t t = 0; t < frames; ++t) {
        for (int k = 0; k <= half; ++k) spectrum[k] = in[k * frames + t];
        plan.backward(spectrum, x);
        const std::int64_t start = t * hop_length;
        for (int i = 0; i < n_fft; ++i) {
          const std::int64_t position = start + i;
          if (position >= full) break;
          const float v = x[i] * scale;
          out[position] = v * frameWin[static_cast<std::size_t>(i)] + out[position];
          env[position] = env[position] + squared[static_cast<std::size_t>(i)];
        }
      }
    }
  });

  for (std::int64_t i = 0; i < output.count(); ++i) {
    const float sum = envelope.data()[i];
    output.data()[i] = sum > 1e-10f ? output.data()[i] / sum : 0.0f;
  }

  std::int64_t offset = 0;
  std::int64_t kept = full;
  if (center) {
    kept = std::max<std::int64_t>(full - 2 * half, 0);
    offset = half;
  }
  const std::int64_t target = length > 0 ? length : kept;
  FloatTensor2 result = FloatTensor2::zeros({rows, target});
  const std::int64_t copied = std::min(kept, target);
  if (copied > 0) {
    for (std::int64_t r = 0; r < rows; ++r) {
      std::memcpy(result.data() + r * target, output.data() + r * full + offset,
                  static_cast<std::size_t>(copied) * sizeof(float));
    }
  }
  return result;
}

}  // namespace tessaro::dsp
