#include "stems/dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/threads/processor_affinity.h"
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

// Working storage of the workers, not cleared (every value is written before it is read): one
// tensor, so that inside a separation it comes from the separation's block pool and is not paid for
// in page faults again on every call. Each worker's part starts on a 64-byte boundary, where the
// plans take their fastest path.
class WorkerStorage {
 public:
  // `floats` per worker, for `workers` workers.
  WorkerStorage(std::int64_t workers, std::size_t floats)
      : part_((floats + kAlignFloats - 1) / kAlignFloats * kAlignFloats),
        block_({workers * static_cast<std::int64_t>(part_) + static_cast<std::int64_t>(kAlignFloats)}) {}

  float* part(std::int64_t worker) {
    const auto address = reinterpret_cast<std::uintptr_t>(block_.data());
    const std::uintptr_t aligned = (address + kAlignBytes - 1) / kAlignBytes * kAlignBytes;
    return reinterpret_cast<float*>(aligned) + worker * static_cast<std::int64_t>(part_);
  }

 private:
  static constexpr std::uintptr_t kAlignBytes = 64;
  static constexpr std::size_t kAlignFloats = kAlignBytes / sizeof(float);
  std::size_t part_;
  FloatTensor1 block_;
};

// Floats that hold `count` complex values, rounded to whole 64-byte lines.
std::size_t complexFloats(std::size_t count) { return (2 * count + 15) / 16 * 16; }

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
  if (length == 0) return FloatTensor2::filled({rows, width}, fill);
  // Every value is written once: the pads, then the row between them.
  FloatTensor2 padded({rows, width});
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = signal.data() + r * length;
    float* out = padded.data() + r * width;
    std::memcpy(out + left, in, static_cast<std::size_t>(length) * sizeof(float));
    for (int j = 0; j < left; ++j) {
      if (mode == PadMode::Reflect) {
        out[j] = in[reflectIndex(left - j, length)];
      } else if (mode == PadMode::Edge) {
        out[j] = in[0];
      } else {
        out[j] = fill;
      }
    }
    for (int j = 0; j < right; ++j) {
      if (mode == PadMode::Reflect) {
        out[left + length + j] = in[reflectIndex(length - 2 - j, length)];
      } else if (mode == PadMode::Edge) {
        out[left + length + j] = in[length - 1];
      } else {
        out[left + length + j] = fill;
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

  // The frames of all rows, in row order, are shared out at once: every frame is transformed on its
  // own, so one start and join serves the whole spectrogram. One plan and buffer set per worker
  // that will have frames to do.
  const int workers = workerCount();
  const std::int64_t items = rows * frames;
  const std::int64_t used = std::min<std::int64_t>(workers, std::max<std::int64_t>(items, 1));
  const std::size_t stride = alignedStride(half + 1);
  std::vector<std::unique_ptr<FFTPlan>> plans;
  for (std::int64_t worker = 0; worker < used; ++worker) plans.push_back(FFTPlan::create(n_fft));
  const std::size_t blockFloats = complexFloats(stride * kFrameBlock);
  WorkerStorage storage(used, blockFloats + static_cast<std::size_t>(n_fft));
  const float* win = frameWin.data();

  runWorkers(workers, items, [&](int worker, std::int64_t firstItem, std::int64_t endItem) {
    Complex* block = reinterpret_cast<Complex*>(storage.part(worker));
    float* frame = storage.part(worker) + blockFloats;
    FFTPlan& plan = *plans[static_cast<std::size_t>(worker)];
    for (std::int64_t item = firstItem; item < endItem;) {
      const std::int64_t r = item / frames;
      const std::int64_t first = item - r * frames;
      const std::int64_t end = std::min(frames, first + (endItem - item));
      const float* row = padded.data() + r * paddedLength;
      Complex* out = result.data() + r * bins * frames;
      for (std::int64_t t0 = first; t0 < end; t0 += kFrameBlock) {
        const std::int64_t count = std::min(kFrameBlock, end - t0);
        for (std::int64_t b = 0; b < count; ++b) {
          const float* start = row + (t0 + b) * hop_length;
          for (int i = 0; i < n_fft; ++i) frame[i] = start[i] * win[i];
          plan.forward(frame, block + static_cast<std::size_t>(b) * stride);
        }
        for (int k = 0; k <= half; ++k) {
          Complex* to = out + k * frames + t0;
          const Complex* from = block + static_cast<std::size_t>(k);
          for (std::int64_t b = 0; b < count; ++b) to[b] = from[static_cast<std::size_t>(b) * stride] * scale;
        }
        if (!onesided) {
          for (int k = 1; k <= n_fft - half - 1; ++k) {
            Complex* to = out + (n_fft - k) * frames + t0;
            const Complex* from = block + static_cast<std::size_t>(k);
            for (std::int64_t b = 0; b < count; ++b) to[b] = std::conj(from[static_cast<std::size_t>(b) * stride]) * scale;
          }
        }
      }
      item += end - first;
    }
  });
  return result;
}

namespace {

// The spectrogram tensor itself, as istft reads it.
class TensorReader final : public SpectrogramReader {
 public:
  explicit TensorReader(const ComplexTensor3& spectrogram) : spectrogram_(spectrogram) {}
  void read(std::int64_t row, std::int64_t bin, std::int64_t firstFrame, std::int64_t count, Complex* to,
            std::size_t stride) const override {
    const std::int64_t frames = spectrogram_.size(2);
    const Complex* from = spectrogram_.data() + (row * spectrogram_.size(1) + bin) * frames + firstFrame;
    for (std::int64_t i = 0; i < count; ++i) to[static_cast<std::size_t>(i) * stride] = from[i];
  }

 private:
  const ComplexTensor3& spectrogram_;
};

}  // namespace

FloatTensor2 istft(const ComplexTensor3& spectrogram, int n_fft, int hop_length, int win_length,
                   const FloatTensor1& window, bool center, bool normalized, bool onesided, int length) {
  return istft(TensorReader(spectrogram), {spectrogram.size(0), spectrogram.size(1), spectrogram.size(2)}, n_fft,
               hop_length, win_length, window, center, normalized, onesided, length, 0, -1);
}

FloatTensor2 istft(const SpectrogramReader& reader, const SpectrogramSizes& sizes, int n_fft, int hop_length,
                   int win_length, const FloatTensor1& window, bool center, bool normalized, bool onesided, int length,
                   std::int64_t first, std::int64_t count) {
  checkHop(hop_length);
  if (win_length < 1) win_length = n_fft;
  const std::vector<float> frameWin = frameWindow(n_fft, win_length, window);

  const std::int64_t rows = sizes.rows;
  const std::int64_t bins = sizes.bins;
  const std::int64_t frames = sizes.frames;
  const int half = n_fft / 2;
  if (onesided && bins != half + 1) {
    throw std::runtime_error("For onesided=true, input freq dimension must be n_fft/2 + 1. Got " +
                             std::to_string(bins) + ", expected " + std::to_string(half + 1));
  }
  if (!onesided && bins != n_fft) {
    throw std::runtime_error("For onesided=false, input freq dimension must be n_fft. Got " + std::to_string(bins) +
                             ", expected " + std::to_string(n_fft));
  }

  const std::int64_t hop = hop_length;
  const std::int64_t full = std::max<std::int64_t>((frames - 1) * hop + n_fft, 0);
  std::int64_t offset = 0;
  std::int64_t kept = full;
  if (center) {
    kept = std::max<std::int64_t>(full - 2 * half, 0);
    offset = half;
  }
  const std::int64_t target = length > 0 ? length : kept;
  // The samples asked for: `count` from `first` of each row as the length rule leaves it.
  first = std::clamp<std::int64_t>(first, 0, target);
  if (count < 0) count = target - first;
  offset += first;
  const std::int64_t copied = std::clamp<std::int64_t>(std::min(kept, target) - first, 0, count);
  // The sums are formed in the result itself, at the kept samples only: its zeros are where they
  // start, and what lies past the kept samples stays zero.
  FloatTensor2 result = FloatTensor2::zeros({rows, count});

  // The summed squared window is the same for every row: it is formed once, in frame order as the
  // rows' sums are.
  std::vector<float> squared(static_cast<std::size_t>(n_fft));
  for (int i = 0; i < n_fft; ++i) squared[static_cast<std::size_t>(i)] = frameWin[static_cast<std::size_t>(i)] * frameWin[static_cast<std::size_t>(i)];
  FloatTensor1 envelope = FloatTensor1::zeros({full});
  for (std::int64_t t = 0; t < frames; ++t) {
    float* sums = envelope.data() + t * hop;
    const std::int64_t span = std::min<std::int64_t>(n_fft, full - t * hop);
    for (std::int64_t i = 0; i < span; ++i) sums[i] = sums[i] + squared[static_cast<std::size_t>(i)];
  }
  const float scale = normalized ? std::sqrt(static_cast<float>(n_fft)) : 1.0f;

  // Work is shared out as ranges of frames within rows, so that a spectrogram of fewer rows than
  // workers still keeps them all busy. Every sample must still sum its frames in frame order: a
  // range owns the samples from where the previous range's frames stop reaching to where its own
  // stop, and keeps the windowed frames that reach back before that, which are added to the
  // previous range's sums after the join. A range of at least `reach` frames leaves no sample that
  // three ranges reach.
  const int workers = workerCount();
  const std::int64_t reach = (n_fft + hop - 1) / hop;
  const std::int64_t ranges =
      rows < workers ? std::max<std::int64_t>(1, std::min<std::int64_t>(workers / std::max<std::int64_t>(rows, 1), frames / reach)) : 1;
  const auto rangeStart = [&](std::int64_t range) { return range * frames / ranges; };
  // Samples [reachedFrom(range), ...) get nothing from the frames before the range.
  const auto reachedFrom = [&](std::int64_t range) { return range == 0 ? 0 : (rangeStart(range) - 1) * hop + n_fft; };
  const std::int64_t items = rows * ranges;
  const std::int64_t kept0 = offset, kept1 = offset + copied;
  const std::int64_t keptFrames = ranges > 1 ? reach - 1 : 0;

  const std::int64_t used = std::min<std::int64_t>(workers, std::max<std::int64_t>(items, 1));
  const std::size_t stride = alignedStride(half + 1);
  std::vector<std::unique_ptr<FFTPlan>> plans;
  for (std::int64_t worker = 0; worker < used; ++worker) plans.push_back(FFTPlan::create(n_fft));
  const std::size_t blockFloats = complexFloats(stride * kFrameBlock);
  WorkerStorage storage(used, blockFloats + static_cast<std::size_t>(n_fft));
  // The windowed frames of each range that reach back before its samples.
  WorkerStorage reachingBack(keptFrames > 0 ? items : 0, static_cast<std::size_t>(keptFrames * n_fft));
  const float* win = frameWin.data();
  const float* env = envelope.data();
  // Row positions are those of the full overlap-add; the result holds the kept ones from `offset`.
  const auto normalise = [&](float* row, std::int64_t from, std::int64_t to) {
    for (std::int64_t position = std::max(from, kept0); position < std::min(to, kept1); ++position) {
      const float sum = env[position];
      float& value = row[position - offset];
      value = sum > 1e-10f ? value / sum : 0.0f;
    }
  };

  runWorkers(workers, items, [&](int worker, std::int64_t firstItem, std::int64_t endItem) {
    Complex* block = reinterpret_cast<Complex*>(storage.part(worker));
    float* x = storage.part(worker) + blockFloats;
    FFTPlan& plan = *plans[static_cast<std::size_t>(worker)];
    for (std::int64_t item = firstItem; item < endItem; ++item) {
      const std::int64_t r = item / ranges, range = item % ranges;
      const std::int64_t firstFrame = rangeStart(range), end = rangeStart(range + 1);
      const std::int64_t owned = reachedFrom(range);
      const std::int64_t ownedEnd = range + 1 == ranges ? full : reachedFrom(range + 1);
      float* kept = keptFrames > 0 ? reachingBack.part(item) : nullptr;
      float* row = result.data() + r * count;
      for (std::int64_t t0 = firstFrame; t0 < end; t0 += kFrameBlock) {
        const std::int64_t blockFrames = std::min(kFrameBlock, end - t0);
        // Bins 0 .. n_fft / 2 of the block's frames; a two-sided input's other bins are not read.
        for (int k = 0; k <= half; ++k) reader.read(r, k, t0, blockFrames, block + static_cast<std::size_t>(k), stride);
        for (std::int64_t b = 0; b < blockFrames; ++b) {
          plan.backward(block + static_cast<std::size_t>(b) * stride, x);
          const std::int64_t t = t0 + b;
          const std::int64_t start = t * hop;
          if (start < owned) {
            float* frame = kept + (t - firstFrame) * n_fft;
            for (int i = 0; i < n_fft; ++i) frame[i] = x[i] * scale * win[i];
          }
          const std::int64_t from = std::max({start, owned, kept0});
          const std::int64_t to = std::min({start + n_fft, ownedEnd, kept1});
          for (std::int64_t position = from; position < to; ++position) {
            const std::int64_t i = position - start;
            row[position - offset] = x[i] * scale * win[i] + row[position - offset];
          }
        }
      }
      // Samples up to the next range's first frame are final; the rest wait for that range's frames.
      normalise(row, owned, range + 1 == ranges ? full : end * hop);
    }
  });

  for (std::int64_t item = 0; item < items; ++item) {
    const std::int64_t r = item / ranges, range = item % ranges;
    if (range == 0) continue;
    const std::int64_t firstFrame = rangeStart(range);
    const std::int64_t owned = reachedFrom(range);
    const float* kept = reachingBack.part(item);
    float* row = result.data() + r * count;
    for (std::int64_t position = std::max(firstFrame * hop, kept0); position < std::min(owned, kept1); ++position) {
      float sum = row[position - offset];
      for (std::int64_t t = firstFrame; t * hop <= position; ++t) {
        sum = kept[(t - firstFrame) * n_fft + position - t * hop] + sum;
      }
      row[position - offset] = sum;
    }
    normalise(row, firstFrame * hop, owned);
  }
  return result;
}

}  // namespace tessaro::dsp
