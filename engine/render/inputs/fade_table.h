#pragma once
#include <vector>

namespace tessaro::audio_engine::render {

// The premix crossfade: 12 ms at the lane's rate (rounded as JavaScript rounds, halves up), value
// i = 0.5 cos(pi i / n) + 0.5, falling from 1 towards 0, with the JavaScript engine's cosine.
// Empty for a rate that is not finite or gives no positive count.
std::vector<float> makeFadeTable(double sampleRate);

}  // namespace tessaro::audio_engine::render
