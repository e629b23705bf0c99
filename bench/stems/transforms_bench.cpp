// The short-time Fourier transforms of one Demucs segment: the forward transform of its two rows
// (347136 padded samples, n_fft 4096, hop 1024, 340 frames) and the inverse of the four sources'
// eight rows, against FFTW alone doing the same transforms on the same threads in the same run: the
// same centring, windows, scaling, overlap-add and layout, planned once per call, frames (forward)
// and rows (inverse) split over the same workers. The ratio is what the plans' layer and the
// transforms' bookkeeping add.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "common/fftw/plan.h"
#include "platform/os/threads/processor_affinity.h"
#include "stems/dsp/stft.h"

namespace {

using tessaro::core::ComplexTensor3;
using tessaro::core::FloatTensor1;
using tessaro::core::FloatTensor2;
namespace dsp = tessaro::dsp;

// Times the project's forward and inverse transforms beside FFTW versions written out here that
// take the same inputs. The noise segment, the window and the eight-row spectra are static objects
// built on first use and then shared by both sides. The FFTW versions make one plan on the calling
// thread, then split() hands index ranges to worker threads, which execute that plan on buffers of
// their own. The benchmarks are paired by name for the ratios.
constexpr int kFft = 4096;
constexpr int kHop = 1024;
constexpr int kHalf = kFft / 2;
constexpr int kBins = kHalf + 1;
constexpr std::int64_t kSamples = 347136;  // a segment's length after the Demucs alignment padding
constexpr std::int64_t kFrames = kSamples / kHop + 1;

// As many as the transforms start: one per processor this process may run on.
int workers() { return tessaro::platform::os::allowedProcessorCount(); }

// Runs body over half-open ranges that do not overlap and returns when all threads have finished,
// so body may hold references to the caller's locals. It may write without a lock as long as each
// index has its own output. The chunk is rounded up: 340 items on 16 workers give 15 chunks of 22
// and a last one of 10. With 8 items on 16 workers the chunk is 1, and the workers left without a
// range start no thread.
template <typename Body>
void split(std::int64_t items, Body body) {
  const int count = workers();
  const std::int64_t chunk = (items + count - 1) / count;
  std::vector<std::thread> threads;
  for (int worker = 0; worker < count; ++worker) {
    const std::int64_t first = worker * chunk;
    const std::int64_t end = std::min(items, first + chunk);
    if (first < end) threads.emplace_back([=] { body(first, end); });
  }
  for (std::thread& thread : threads) thread.join();
}

const FloatTensor2& segment() {
  static const FloatTensor2 audio = [] {
    FloatTensor2 rows({2, kSamples});
    // A fixed seed, so repeated runs transform the same noise.
    std::mt19937 generator(5);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (std::int64_t i = 0; i < rows.count(); ++i) rows.data()[i] = noise(generator);
    return rows;
  }();
  return audio;
}

const FloatTensor1& window() {
  static const FloatTensor1 hann = dsp::hannWindow(kFft, false);
  return hann;
}

const ComplexTensor3& sources() {
  static const ComplexTensor3 spectra = [] {
    const ComplexTensor3 two = dsp::stft(segment(), kFft, kHop, kFft, window(), true, 0, true, true);
    ComplexTensor3 eight({8, kBins, kFrames});
    // The two rows are repeated four times to fill eight, so the copy relies on the forward result
    // having the layout [2, kBins, kFrames].
    for (int copy = 0; copy < 4; ++copy) std::memcpy(eight.data() + copy * two.count(), two.data(), two.bytes());
    return eight;
  }();
  return spectra;
}

// Owns memory from fftwf_malloc, which is aligned for FFTW's vector code. A plan may be executed
// on other arrays than those it was made with if their alignment matches, which is what lets each
// worker bring its own buffers.
struct FftwBuffer {
  explicit FftwBuffer(std::size_t bytes) : data(fftwf_malloc(bytes)) {}
  ~FftwBuffer() { fftwf_free(data); }
  void* data;
};

ComplexTensor3 fftwForward(const FloatTensor2& signal) {
  const std::int64_t rows = signal.size(0), length = signal.size(1);
  const std::int64_t padded = length + kFft;
  std::vector<float> centred(static_cast<std::size_t>(rows * padded));
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* in = signal.data() + r * length;
    float* out = centred.data() + r * padded;
    std::memcpy(out + kHalf, in, static_cast<std::size_t>(length) * sizeof(float));
    // Mirrors the signal at both ends without repeating the edge sample: out[0] takes in[2048] and
    // out[2047] takes in[1], next to in[0] at out[2048]. The signal must therefore be longer than
    // kHalf samples.
    for (int j = 0; j < kHalf; ++j) {
      out[j] = in[kHalf - j];
      out[kHalf + length + j] = in[length - 2 - j];
    }
  }
  const std::int64_t frames = length / kHop + 1;
  ComplexTensor3 result({rows, kBins, frames});
  FftwBuffer planIn(kFft * sizeof(float)), planOut(kBins * sizeof(fftwf_complex));
  // Planned before the threads start, because FFTW's planner is not thread-safe while executing a
  // finished plan is.
  const tessaro::fftw::Plan plan = tessaro::fftw::Plan::realForward(kFft, static_cast<float*>(planIn.data),
                                                                    static_cast<fftwf_complex*>(planOut.data));
  // 1/64 here and 64/4096 in the inverse multiply to 1/4096, which cancels the factor of 4096 that
  // an unnormalised FFTW round trip adds.
  const float scale = 1.0f / std::sqrt(static_cast<float>(kFft));
  const float* hann = window().data();
  for (std::int64_t r = 0; r < rows; ++r) {
    split(frames, [&, r](std::int64_t first, std::int64_t end) {
      FftwBuffer frame(kFft * sizeof(float)), spectrum(kBins * sizeof(fftwf_complex));
      float* x = static_cast<float*>(frame.data);
      auto* z = static_cast<std::complex<float>*>(spectrum.data);
      std::complex<float>* out = result.data() + r * kBins * frames;
      for (std::int64_t t = first; t < end; ++t) {
        const float* start = centred.data() + r * padded + t * kHop;
        for (int i = 0; i < kFft; ++i) x[i] = start[i] * hann[i];
        fftwf_execute_dft_r2c(plan.get(), x, reinterpret_cast<fftwf_complex*>(z));
        // Bins are the outer dimension and frames the inner one, so frame t fills column t and
        // workers on different frames write different elements.
        for (int k = 0; k < kBins; ++k) out[k * frames + t] = z[k] * scale;
      }
    });
  }
  return result;
}

FloatTensor2 fftwInverse(const ComplexTensor3& spectra, std::int64_t length) {
  const std::int64_t rows = spectra.size(0), frames = spectra.size(2);
  const std::int64_t full = (frames - 1) * kHop + kFft;
  FloatTensor2 output = FloatTensor2::zeros({rows, full});
  FloatTensor2 envelope = FloatTensor2::zeros({rows, full});
  FftwBuffer planIn(kBins * sizeof(fftwf_complex)), planOut(kFft * sizeof(float));
  const tessaro::fftw::Plan plan = tessaro::fftw::Plan::realInverse(
      kFft, static_cast<fftwf_complex*>(planIn.data), static_cast<float*>(planOut.data), tessaro::fftw::kDeterministic);
  const float scale = std::sqrt(static_cast<float>(kFft)) / static_cast<float>(kFft);
  const float* hann = window().data();
  // Split by rows and not by frames: neighbouring frames add into the same samples, so two threads
  // within one row would race. Each row also has its own envelope for this reason.
  split(rows, [&](std::int64_t first, std::int64_t end) {
    FftwBuffer spectrum(kBins * sizeof(fftwf_complex)), samples(kFft * sizeof(float));
    auto* z = static_cast<std::complex<float>*>(spectrum.data);
    float* x = static_cast<float*>(samples.data);
    for (std::int64_t r = first; r < end; ++r) {
      const std::complex<float>* in = spectra.data() + r * kBins * frames;
      float* out = output.data() + r * full;
      float* env = envelope.data() + r * full;
      for (std::int64_t t = 0; t < frames; ++t) {
        // Gathers the frame's column into contiguous memory. It has to be refilled for each frame,
        // as the complex-to-real transform may overwrite its input.
        for (int k = 0; k < kBins; ++k) z[k] = in[k * frames + t];
        fftwf_execute_dft_c2r(plan.get(), reinterpret_cast<fftwf_complex*>(z), x);
        for (int i = 0; i < kFft; ++i) {
          out[t * kHop + i] += x[i] * scale * hann[i];
          env[t * kHop + i] += hann[i] * hann[i];
        }
      }
    }
  });
  // Dividing by the summed squared window undoes the windowing of both directions. With a hop of a
  // quarter window the sum is about 1.5 away from the ends; at the very ends it nears zero, and
  // the threshold gives 0 there instead of a division by zero.
  for (std::int64_t i = 0; i < output.count(); ++i) {
    output.data()[i] = envelope.data()[i] > 1e-10f ? output.data()[i] / envelope.data()[i] : 0.0f;
  }
  FloatTensor2 result({rows, length});
  for (std::int64_t r = 0; r < rows; ++r) {
    // Skips the half window that centring put in front. The length may be at most full - kHalf,
    // which is 349184 for 340 frames.
    std::memcpy(result.data() + r * length, output.data() + r * full + kHalf, static_cast<std::size_t>(length) * sizeof(float));
  }
  return result;
}

void stft(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dsp::stft(segment(), kFft, kHop, kFft, window(), true, 0, true, true));
}

void fftwStft(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fftwForward(segment()));
}

void istft(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dsp::istft(sources(), kFft, kHop, kFft, window(), true, true, true, static_cast<int>(kSamples)));
  }
}

void fftwIstft(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fftwInverse(sources(), kSamples));
}

}  // namespace

int main(int argc, char** argv) {
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {
      {"Stft", stft}, {"FftwStft", fftwStft}, {"Istft", istft}, {"FftwIstft", fftwIstft}};
  for (const auto& [name, function] : benchmarks) {
    // Real time is measured because the work runs on other threads, which the calling thread's CPU
    // time would miss.
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(9);
  }
  // Builds the spectra, and with them the segment and the window, before the timed runs.
  sources();
  return runWithRatios(argc, argv,
                       {{"Stft", "FftwStft"}, {"Istft", "FftwIstft"}});
}
