// Scratch pattern strings (a clip's "customDNA" comes from the project) through the pattern
// builder, the professional letter patterns and short renders of both profiles. A laid-out pattern
// keeps its promises: times within the pattern and in order, positions at or above 0, every
// target segment in exactly one stroke; error texts are well-formed UTF-8 (they reach JSON events).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scratch/patterns/letter_pattern.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/rendering/scratch_renderer.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace scratch = tessaro::audio_engine::scratch;

namespace {

bool wellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF ? 2 : (b >= 0xE0 && b <= 0xEF ? 3 : (b >= 0xF0 && b <= 0xF4 ? 4 : 0)));
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void checkPattern(const scratch::Pattern& pattern) {
  double time = 0;
  std::vector<int> owners(pattern.segments.size(), 0);
  for (const scratch::PatternSegment& segment : pattern.segments) {
    if (!(segment.startTime >= time - 1e-12) || !(segment.endTime >= segment.startTime) || !(segment.endTime <= 1 + 1e-9)) {
      std::abort();
    }
    if (std::isfinite(segment.startPos) && (segment.startPos < -1e-9 || segment.endPos < -1e-9)) std::abort();
    time = segment.endTime;
  }
  for (const scratch::Stroke& stroke : pattern.strokes) {
    for (int k = stroke.firstSegment; k <= stroke.lastSegment; ++k) ++owners.at(static_cast<std::size_t>(k));
  }
  for (std::size_t k = 0; k < owners.size(); ++k) {
    const bool target = !pattern.segments[k].run && !pattern.segments[k].reverse;
    if (owners[k] != (target ? 1 : 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dna(reinterpret_cast<const char*>(data), size);
  scratch::ScratchOptions options;
  options.msPerUnit = scratch::templateLetterStep();
  options.tempo = 120;
  scratch::Pattern pattern;
  try {
    checkPattern(scratch::buildPattern(dna));
    pattern = scratch::buildPattern(dna, options);
  } catch (const std::invalid_argument& error) {
    if (!wellFormed(error.what())) std::abort();
    return 0;
  }
  checkPattern(pattern);

  std::vector<float> left(4000), right(4000);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = static_cast<float>(std::sin(0.01 * i));
  const scratch::SourceView source{left.data(), right.data(), 4000, 4000.0};
  scratch::ScratchOptions render = options;
  render.sampleRate = 4000;
  render.duration = 0.05;
  render.kernel = static_cast<int>(size % 4);
  scratch::renderScratch(source, pattern, render);
  try {
    // Short patterns only, so that each run stays small.
    if (pattern.beatCount <= 4 && scratch::naturalDuration(pattern) < 1.0) {
      render.profile = 1;
      render.beatLength = 1.0;
      render.sampleRate = 1000;
      render.smoothing = size % 2 == 0;
      scratch::renderScratch(source, pattern, render);
    }
  } catch (const std::invalid_argument& error) {
    if (!wellFormed(error.what())) std::abort();
  }
  return 0;
}
