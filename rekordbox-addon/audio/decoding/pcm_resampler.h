#pragma once
#include <cstdint>

#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/decoding/pcm_audio.h"
#include "rekordbox-addon/audio/decoding/src_kernel.h"
#include "rekordbox-addon/audio/decoding/src_loops.h"

namespace tessaro::exporter::rekordbox {

// The PCM at another rate, within the audio window of its timeline (samples outside it count as
// silence): through the emulation of rekordbox's converter when it takes both rates, else through
// FFmpeg's resampler. Throws std::runtime_error "could not resample <a> Hz audio to <b> Hz" when
// FFmpeg's resampler fails.
PcmAudio resamplePcm(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int32_t rate);

// The emulated converter over the input window [start, end) into `out`, already sized, with the
// given inner loop.
void convertWithKernel(const SrcKernel& kernel, const PcmAudio& in, std::int64_t start, std::int64_t end,
                       PcmAudio& out, SrcLoopFunction loop);

}  // namespace tessaro::exporter::rekordbox
