#pragma once
#include <cstdint>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/decoding/pcm_audio.h"

namespace tessaro::exporter::rekordbox {

// The scrolling detail waveform (PWV3): per column of 1/150 s a 3-bit whiteness (how little of the
// column's peak is below 150 Hz) over a 5-bit height.
Bytes detailSection(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int64_t detailColumns);

}  // namespace tessaro::exporter::rekordbox
