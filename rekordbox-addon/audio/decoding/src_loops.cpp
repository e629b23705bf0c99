/*
 * Computes output samples as 29-tap dot products over gathered input, with one loop body compiled
 * for two kinds of multiply-add. srcLoops lists the usable variants, the preferred one first. The
 * variants agree bit for bit only because they share the tap order and because emulatedFma rounds
 * as the instruction does, so a change to either alters the samples.
 */
#include "rekordbox-addon/audio/decoding/src_loops.h"

#include <cmath>
#include <cstring>

#include "rekordbox-addon/audio/decoding/pcm_audio.h"
#include "rekordbox-addon/audio/processor_features.h"
#include "rekordbox-addon/audio/decoding/src_kernel.h"

namespace tessaro::exporter::rekordbox {
namespace {

// The order in which a row's taps are accumulated: from both ends towards the centre.
constexpr int kTapOrder[kSrcTaps] = {0, 28, 1, 27, 2, 26, 3, 25, 4, 24, 5, 23, 6, 22, 7, 21, 8, 20, 9, 19, 10, 18, 11, 17, 12, 16, 13, 15, 14};

__attribute__((always_inline)) inline std::int16_t toSample(float accumulator) noexcept {
  float v = accumulator * 32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  // Clamping comes first because converting an out-of-range float is undefined. The cast truncates
  // towards zero: -3.7 becomes -3, and a full-scale 1.0 ends as 32767.
  return static_cast<std::int16_t>(v);
}

// Both loops share this body; `Fma` is the multiply-add they differ in. Four outputs at a time keep
// eight independent accumulations in flight.
template <typename Fma>
inline void convertOutputs(const SrcKernel& kernel, const float* left, const float* right, std::int64_t firstInput,
                           std::int64_t beginOutput, std::int64_t endOutput, PcmAudio& out, Fma fma) {
  constexpr int kGroup = 4;
  const std::int64_t phases = kernel.phases;
  const std::int64_t step = kernel.inputStep;
  const std::int32_t* offsets = kernel.phaseOffsets.data();
  const float* coefficients = kernel.coefficients.data();
  std::int16_t* outLeft = out.left.data();
  std::int16_t* outRight = out.right.data();
  std::int64_t k = beginOutput;
  for (; k + kGroup <= endOutput; k += kGroup) {
    const float* rows[kGroup];
    const float* inLeft[kGroup];
    const float* inRight[kGroup];
    for (int g = 0; g < kGroup; ++g) {
      const std::int64_t output = k + g;
      const std::int64_t phase = output % phases;
      // Position of the oldest tap within the gathered input. With 960 phases and step 882, output
      // 1000 is phase 40: 882 + 36 - 28 = input 890, which is slot 918 when firstInput is -28.
      const std::int64_t first = (output / phases) * step + offsets[phase] - (kSrcTaps - 1) - firstInput;
      rows[g] = coefficients + kSrcTaps * phase;
      inLeft[g] = left + first;
      inRight[g] = right + first;
    }
    float accLeft[kGroup] = {};
    float accRight[kGroup] = {};
#pragma GCC unroll 29
    // Float sums depend on their order, so the taps must not be reordered for speed.
    for (const int t : kTapOrder) {
#pragma GCC unroll 4
      for (int g = 0; g < kGroup; ++g) {
        accLeft[g] = fma(rows[g][t], inLeft[g][t], accLeft[g]);
        accRight[g] = fma(rows[g][t], inRight[g][t], accRight[g]);
      }
    }
    for (int g = 0; g < kGroup; ++g) {
      outLeft[k + g] = toSample(accLeft[g]);
      outRight[k + g] = toSample(accRight[g]);
    }
  }
  // The up to three outputs left over go one by one, in the same tap order, so a sample does not
  // depend on where the groups fall.
  for (; k < endOutput; ++k) {
    const std::int64_t phase = k % phases;
    const std::int64_t first = (k / phases) * step + offsets[phase] - (kSrcTaps - 1) - firstInput;
    const float* row = coefficients + kSrcTaps * phase;
    float accLeft = 0;
    float accRight = 0;
    for (const int t : kTapOrder) {
      accLeft = fma(row[t], left[first + t], accLeft);
      accRight = fma(row[t], right[first + t], accRight);
    }
    outLeft[k] = toSample(accLeft);
    outRight[k] = toSample(accRight);
  }
}

struct HardwareFma {
  __attribute__((target("fma"))) float operator()(float a, float b, float c) const noexcept {
    return __builtin_fmaf(a, b, c);
  }
};

struct EmulatedFma {
  float operator()(float a, float b, float c) const noexcept { return emulatedFma(a, b, c); }
};

// Flattened, so that the loop body and its multiply-adds are compiled for FMA.
__attribute__((target("fma"), flatten)) void convertOnFma(const SrcKernel& kernel, const float* left, const float* right,
                                                 std::int64_t firstInput, std::int64_t beginOutput,
                                                 std::int64_t endOutput, PcmAudio& out) {
  convertOutputs(kernel, left, right, firstInput, beginOutput, endOutput, out, HardwareFma{});
}

void convertEmulated(const SrcKernel& kernel, const float* left, const float* right, std::int64_t firstInput,
                     std::int64_t beginOutput, std::int64_t endOutput, PcmAudio& out) {
  convertOutputs(kernel, left, right, firstInput, beginOutput, endOutput, out, EmulatedFma{});
}

std::vector<SrcLoop> makeLoops() {
  std::vector<SrcLoop> loops;
  // Code built for FMA would fault on a processor without it, so it is listed only after this
  // check. The emulated loop is added unconditionally, which keeps the front() call in resamplePcm
  // valid.
  if (processorHasFma()) loops.push_back({"fma", convertOnFma});
  loops.push_back({"emulated", convertEmulated});
  return loops;
}

}  // namespace

float emulatedFma(float a, float b, float c) noexcept {
  // The double product is exact; the sum rounds once. Rounding that sum again to float is exact
  // unless it lies halfway between two floats or in the subnormal range.
  const double r = static_cast<double>(a) * static_cast<double>(b) + static_cast<double>(c);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &r, sizeof bits);
  // The low 29 bits are those a float drops, and 0x10000000 there means exactly halfway. 257 *
  // 65281 + 2^-60 becomes 16777217 as a double, and rounding again would give 16777216 although
  // the right float is 16777218. Below 2^-126 floats lose further bits, so the mask no longer
  // finds the halfway cases.
  if (r == 0 || ((bits & 0x1FFFFFFFu) != 0x10000000u && std::fabs(r) >= 0x1p-126)) return static_cast<float>(r);
  // These rare cases go to the library's fused operation, which is slower without the instruction
  // but rounds once.
  return std::fmaf(a, b, c);
}

const std::vector<SrcLoop>& srcLoops() {
  // Built once on first use, so the returned reference stays valid and the processor check is not
  // repeated.
  static const std::vector<SrcLoop> loops = makeLoops();
  return loops;
}

}  // namespace tessaro::exporter::rekordbox
