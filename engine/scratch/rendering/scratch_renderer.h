#pragma once
// Renders one scratch passage: a stereo source read back and forth along a pattern, the way a
// record moves under the needle. The classic profile moves between letter positions with a cosine
// ease; the professional profile follows the hand-stroke trajectory at its natural speed and is
// then stretched to the pattern's musical length.
#include "engine/scratch/patterns/pattern.h"
#include "engine/scratch/rendering/scratch_options.h"
#include "engine/scratch/audio/source_view.h"
#include "engine/scratch/audio/stereo_buffer.h"
#include "engine/scratch/motion/trajectory.h"

namespace tessaro::audio_engine::scratch {

// Throws std::invalid_argument for a professional pattern the letter patterns refuse, and
// std::length_error for a render beyond ten minutes.
StereoBuffer renderScratch(const SourceView& source, const Pattern& pattern, const ScratchOptions& options);
StereoBuffer renderTrajectory(const SourceView& source, const Trajectory& trajectory, const ScratchOptions& options);

}  // namespace tessaro::audio_engine::scratch
