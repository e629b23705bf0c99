/*
 * Turns an audio asset into a stereo impulse response at the requested rate. convertFileIr takes
 * the output size from fileIrLength, copies or resamples each side into it, fades the end if the
 * asset was cut, and normalises last, so the gain is measured on the samples that were kept. The
 * sinc table is the one thing kept between calls, and it is read-only once built. contentHash is
 * independent of the conversion path.
 */
#include "effects/modules/convolver/file_ir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "effects/modules/dsp/rounding.h"

namespace tso::convolver {

namespace {

constexpr int kKernelSize = 16385;  // 16 zero crossings at 1024 points each, and the end point

// A Blackman-windowed sinc over 16 zero crossings.
const std::vector<float>& interpolationKernel() {
  // A function-local static, so the first caller builds the table and concurrent first callers
  // wait for it.
  static const std::vector<float> kernel = [] {
    std::vector<float> k(kKernelSize);
    for (int i = 0; i < kKernelSize; ++i) {
      const double t = double(i) / 1024.0;
      const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * t / 16.0) + 0.08 * std::cos(2.0 * std::numbers::pi * t / 16.0);
      const double sinc = i == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      k[std::size_t(i)] = float(window * sinc);
    }
    return k;
  }();
  return kernel;
}

// Evaluates the sinc around each output sample's position in the input; step is output samples per
// input sample. When step is below 1 the kernel is stretched by 1/cut, which lowers its cutoff to
// the new Nyquist. A 96 kHz asset at 48 kHz with ratio 1 has step 0.5, cut 0.5 and half 32, so up
// to 65 inputs feed one output.
bool resampleChannel(const std::vector<float>& x, double step, double cut, double half, std::vector<float>& out,
                     const StopCheck& stop) {
  const std::vector<float>& kernel = interpolationKernel();
  const std::int64_t length = std::int64_t(x.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((i & 4095) == 0 && stop()) return false;
    const double pos = double(i) / step;
    // Clamping to the asset's ends treats everything outside it as silence.
    const std::int64_t lo = std::max<std::int64_t>(0, std::int64_t(std::ceil(pos - half)));
    const std::int64_t hi = std::min<std::int64_t>(length - 1, std::int64_t(std::floor(pos + half)));
    double sum = 0.0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double u = std::fabs(pos - double(j)) * cut * 1024.0;
      const std::int64_t index = std::int64_t(u);
      // A distance of exactly half gives index 16384, the last table entry; skipping it keeps
      // index + 1 inside the table.
      if (index >= kKernelSize - 1) continue;
      const double f = u - double(index);
      const double k = double(kernel[std::size_t(index)]) + (double(kernel[std::size_t(index + 1)]) - double(kernel[std::size_t(index)])) * f;
      sum += k * double(x[std::size_t(j)]);
    }
    // The stretched kernel sums to about 1/cut, so multiplying by cut brings the passband back to
    // unity.
    out[i] = float(sum * cut);
  }
  return true;
}

}  // namespace

// Length can shorten a file but not extend it: values above 1 count as 1. An asset of 88200
// samples at 44.1 kHz gives 96000 samples at 48 kHz with ratio 1 and length 1, and 9600 with
// length 0.1. The negated comparisons also send NaN rates to the 256 minimum.
int fileIrLength(std::int64_t assetLength, double assetRate, double rate, double ratio, double length) {
  if (assetLength < 1 || !(assetRate > 0.0) || !(rate > 0.0)) return 256;
  const double seconds = std::min(10.0, double(assetLength) / assetRate * std::max(0.001, ratio) * std::min(std::clamp(length, 0.1, 1.5), 1.0));
  return std::max(256, roundHalfAway(seconds * rate));
}

GeneratedIr convertFileIr(const std::vector<std::vector<float>>& channels, double assetRate, double rate, double ratio,
                          double length, const StopCheck& stop, bool* aborted) {
  if (aborted != nullptr) *aborted = false;
  const std::int64_t assetLength = channels.empty() ? 0 : std::int64_t(channels[0].size());
  const int total = fileIrLength(assetLength, assetRate, rate, ratio, length);
  GeneratedIr ir;
  ir.left.assign(std::size_t(total), 0.0f);
  ir.right.assign(std::size_t(total), 0.0f);
  ir.sampleRate = rate;
  ir.feedbackGain = 1.0f;
  // An empty asset yields 256 zeros with unity feedback gain.
  if (assetLength == 0 || !(assetRate > 0.0)) return ir;

  const double g = std::max(0.001, ratio);
  const double step = g * rate / assetRate;
  const double cut = std::min(step, 1.0);
  const double half = 16.0 / cut;
  const std::vector<float>& leftSource = channels[0];
  const std::vector<float>& rightSource = channels.size() >= 2 ? channels[1] : channels[0];
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& source = c == 0 ? leftSource : rightSource;
    std::vector<float>& out = c == 0 ? ir.left : ir.right;
    // At a step of exactly 1 the samples are copied unfiltered; an asset shorter than the output
    // leaves zeros behind it.
    if (step != 1.0) {
      if (!resampleChannel(source, step, cut, half, out, stop)) {
        if (aborted != nullptr) *aborted = true;
        return ir;
      }
    } else {
      std::copy_n(source.begin(), std::min<std::size_t>(source.size(), out.size()), out.begin());
    }
  }
  // Fades only when the stretched asset is more than one sample longer than the output, which
  // leaves room for rounding. A 12 s asset at 48 kHz is cut to 480000 samples and fades over the
  // last 9600, reaching zero on the final one.
  if (double(assetLength) / assetRate * g * rate - 1.0 > double(total)) {
    const int fade = std::max(1, std::min(int(rate * 0.2), int(double(total) * 0.15)));
    for (int j = 0; j < fade; ++j) {
      const double gain = 0.5 + 0.5 * std::cos(double(j + 1) * std::numbers::pi / double(fade));
      for (std::vector<float>* channel : {&ir.left, &ir.right}) {
        float& v = (*channel)[std::size_t(total - fade + j)];
        v = float(double(v) * gain);
      }
    }
  }
  normalise(ir, 1e-20);
  return ir;
}

std::uint64_t contentHash(const std::vector<std::vector<float>>& channels) {
  // FNV-1a over 32-bit words: the channel count and lengths, then every sample's bit pattern. Each
  // step is a bijection of the running hash, so any single changed sample changes the result.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&hash](std::uint32_t word) {
    hash ^= word;
    hash *= 0x100000001b3ull;
  };
  // Counts and lengths go in before the samples, so one channel of four samples and two channels
  // of two hash different word sequences.
  mix(std::uint32_t(channels.size()));
  for (const std::vector<float>& channel : channels) {
    mix(std::uint32_t(channel.size()));
    mix(std::uint32_t(std::uint64_t(channel.size()) >> 32));
    for (float v : channel) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      mix(bits);
    }
  }
  return hash;
}

}  // namespace tso::convolver
