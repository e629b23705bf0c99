#pragma once
// The options of building and rendering a scratch pattern. Building reads msPerUnit, tempo and
// beatLength; the renderer reads the rest.
#include <optional>

namespace tessaro::audio_engine::scratch {

struct ScratchOptions {
  // Milliseconds of source audio per letter unit.
  double msPerUnit = 0.0;
  // Beats per minute of the pattern.
  double tempo = 0.0;
  double sampleRate = 0.0;
  // Seconds of the rendered scratch.
  std::optional<double> duration;
  // Weight of the cosine ease inside a stroke: 0 linear, 1 (also unset) fully eased.
  std::optional<double> easing;
  // Musical beats of one DNA beat; used only when finite and above 0.
  std::optional<double> beatLength;
  // 1 puts the end of the pattern at the end of the output.
  std::optional<int> placement;
  // true: one pass at the pattern's own positions; false: the pattern repeats to fill the output.
  std::optional<bool> holdPosition;
  // 1 is the professional profile, anything else the classic one.
  std::optional<int> profile;
  // Milliseconds of source at which a trajectory's lowest point reads.
  std::optional<double> startOffset;
  // Milliseconds of the sine-squared fade at both ends of each pass.
  std::optional<double> fade;
  std::optional<double> gain;
  // 0 linear (also unset), 1 cubic, 2 windowed sinc, 3 moving average.
  std::optional<int> kernel;
  std::optional<double> lowPassHz;
  // The professional render reads with kernel 3.
  bool smoothing = false;
};

}  // namespace tessaro::audio_engine::scratch
