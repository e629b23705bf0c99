#pragma once
// Keeps non-finite samples out of a module: a stretch of input that holds NaN or infinity resets
// the module and is processed as silence, and non-finite output (a gain overflow, a blown state)
// is replaced by silence with a reset, so nothing non-finite leaves the module or stays in its state.
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tso {

inline bool isNonFinite(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7f800000u) == 0x7f800000u;
}

// Index of the first non-finite sample of x in [begin, end), or end. Scans in vectorisable runs.
inline int firstNonFinite(const float* x, int begin, int end) {
  constexpr int kRun = 64;
  int i = begin;
  while (i < end) {
    const int stop = std::min(end, i + kRun);
    std::uint32_t found = 0;
    for (int j = i; j < stop; ++j) {
      std::uint32_t bits;
      std::memcpy(&bits, x + j, sizeof bits);
      found |= ((bits & 0x7f800000u) + 0x00800000u) & 0x80000000u;
    }
    if (found != 0)
      for (int j = i; j < stop; ++j)
        if (isNonFinite(x[j])) return j;
    i = stop;
  }
  return end;
}

// Replaces every non-finite sample by 0; true when there was one.
inline bool scrubNonFinite(float* x, int n) {
  if (firstNonFinite(x, 0, n) == n) return false;
  for (int i = 0; i < n; ++i)
    if (isNonFinite(x[i])) x[i] = 0.0f;
  return true;
}

// Runs piece(offset, length) over a block so that the piece never sees a non-finite sample.
// `outputs` are the buffers the module writes in place (at most two); `extraInputs` are further
// buffers it reads (the isolator's second signal), or null. Within a stretch where some input is
// non-finite (bursts closer than 64 samples joined), the inputs are zeroed and the module is reset first, so it answers with silence and
// its timeline (ramps, delays) keeps running. Empty blocks go to the piece unchanged.
template <typename Piece, typename Reset>
void processFinite(float* const* outputs, int numOutputs, float* const* extraInputs, int numSamples,
                   Piece&& piece, Reset&& reset) {
  const int outputCount = std::min(numOutputs, 2);
  if (outputCount < 1 || numSamples < 1) {
    piece(0, numSamples);
    return;
  }
  const int extraCount = extraInputs != nullptr ? outputCount : 0;
  auto firstBadInput = [&](int from) {
    int bad = numSamples;
    for (int c = 0; c < outputCount; ++c) bad = std::min(bad, firstNonFinite(outputs[c], from, bad));
    for (int c = 0; c < extraCount; ++c) bad = std::min(bad, firstNonFinite(extraInputs[c], from, bad));
    return bad;
  };
  auto anyBadAt = [&](int i) {
    for (int c = 0; c < outputCount; ++c)
      if (isNonFinite(outputs[c][i])) return true;
    for (int c = 0; c < extraCount; ++c)
      if (isNonFinite(extraInputs[c][i])) return true;
    return false;
  };
  auto runChecked = [&](int offset, int length) {
    piece(offset, length);
    int bad = offset + length;
    for (int c = 0; c < outputCount; ++c) bad = std::min(bad, firstNonFinite(outputs[c], offset, bad));
    if (bad == offset + length) return;
    for (int c = 0; c < outputCount; ++c) std::fill(outputs[c] + bad, outputs[c] + offset + length, 0.0f);
    reset();
  };

  int position = 0;
  while (position < numSamples) {
    const int bad = firstBadInput(position);
    if (bad > position) runChecked(position, bad - position);
    if (bad == numSamples) break;
    // Bursts less than kJoin samples apart count as one, so noisy input costs few resets.
    constexpr int kJoin = 64;
    int end = bad;
    for (;;) {
      while (end < numSamples && anyBadAt(end)) ++end;
      const int next = end < numSamples ? firstBadInput(end) : numSamples;
      if (next >= numSamples || next - end >= kJoin) break;
      end = next;
    }
    for (int c = 0; c < outputCount; ++c) std::fill(outputs[c] + bad, outputs[c] + end, 0.0f);
    for (int c = 0; c < extraCount; ++c) std::fill(extraInputs[c] + bad, extraInputs[c] + end, 0.0f);
    reset();
    runChecked(bad, end - bad);
    position = end;
  }
}

// processFinite for a module that works on the first two channels in place: piece(channels,
// channelCount, length) gets the stretch's channel pointers. A block without channels or samples
// is not processed at all.
template <typename Piece, typename Reset>
void processFiniteStereo(float* const* channels, int numChannels, int numSamples, Piece&& piece, Reset&& reset) {
  if (numChannels < 1 || numSamples < 1) return;
  processFinite(
      channels, numChannels, nullptr, numSamples,
      [&](int offset, int length) {
        float* stretch[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
        piece(stretch, std::min(numChannels, 2), length);
      },
      reset);
}

// processFiniteStereo for modules that follow the block's timeline (a beat grid, a transport):
// piece(channels, channelCount, offset, length) also gets the stretch's offset within the block.
template <typename Piece, typename Reset>
void processFiniteStereoAt(float* const* channels, int numChannels, int numSamples, Piece&& piece, Reset&& reset) {
  if (numChannels < 1 || numSamples < 1) return;
  processFinite(
      channels, numChannels, nullptr, numSamples,
      [&](int offset, int length) {
        float* stretch[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
        piece(stretch, std::min(numChannels, 2), offset, length);
      },
      reset);
}

}  // namespace tso
