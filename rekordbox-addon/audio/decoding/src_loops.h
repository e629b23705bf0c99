#pragma once
// The converter's inner loop in two forms that give identical samples: one on the processor's fused
// multiply-add, one that emulates it where the processor has none.
#include <cstdint>
#include <vector>

namespace tessaro::exporter::rekordbox {

struct PcmAudio;
struct SrcKernel;

// Converts outputs [beginOutput, endOutput) of `out` from gathered input: element 0 of `left` and
// `right` is input index `firstInput`.
using SrcLoopFunction = void (*)(const SrcKernel& kernel, const float* left, const float* right,
                                 std::int64_t firstInput, std::int64_t beginOutput, std::int64_t endOutput,
                                 PcmAudio& out);

struct SrcLoop {
  const char* name;
  SrcLoopFunction function;
};

// "fma" when the processor and the system support it, then always "emulated"; the converter uses
// the first.
const std::vector<SrcLoop>& srcLoops();

// A single-precision fused multiply-add (a * b + c rounded once) without the instruction.
float emulatedFma(float a, float b, float c) noexcept;

}  // namespace tessaro::exporter::rekordbox
