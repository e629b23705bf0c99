#pragma once
// Impulse responses from an audio asset: resampled to the module's rate with a windowed sinc
// (stretched or squeezed for the tempo fit), cut to at most 10 s with a fade, then normalised.
#include <cstdint>
#include <vector>

#include "effects/modules/convolver/generated_ir.h"
#include "effects/modules/convolver/ir_synthesis.h"

namespace tso::convolver {

int fileIrLength(std::int64_t assetLength, double assetRate, double rate, double ratio, double length);

// `aborted` is set when the stop check fired (the result is then unusable).
GeneratedIr convertFileIr(const std::vector<std::vector<float>>& channels, double assetRate, double rate, double ratio,
                          double length, const StopCheck& stop = {}, bool* aborted = nullptr);

// A 64-bit hash of every sample of every channel (and of the channel lengths), by which the file
// cache tells an edited asset from the one it converted.
std::uint64_t contentHash(const std::vector<std::vector<float>>& channels);

}  // namespace tso::convolver
