#pragma once
// rekordbox's sample-rate converter: a polyphase windowed sinc on a 50 Hz rate grid, 29 taps per
// phase, with a Kaiser window whose cutoff and shape depend on the rate pair.
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaro::exporter::rekordbox {

inline constexpr int kSrcTaps = 29;

struct SrcKernel {
  std::int32_t phases = 0;     // L = output rate / 50
  std::int32_t inputStep = 0;  // M = input rate / 50
  double cutoff = 0;
  double kaiserBeta = 0;
  std::vector<std::int32_t> phaseOffsets;  // per phase j: j * M / L
  std::vector<float> coefficients;         // 29 taps per phase, phase after phase

  // Builds the kernel; both rates must be ones the converter takes.
  static SrcKernel build(std::int32_t inputRate, std::int32_t outputRate);
};

// The kernel of the rate pair from the process-wide cache (at most 8 pairs; a ninth empties it).
// Throws std::invalid_argument "rekordbox's converter does not resample <a> Hz audio to <b> Hz"
// when either rate is not one the converter takes.
std::shared_ptr<const SrcKernel> getSrcKernel(std::int32_t inputRate, std::int32_t outputRate);

}  // namespace tessaro::exporter::rekordbox
