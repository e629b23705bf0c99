#pragma once
// The monochrome overview waveforms: the preview (PWAV, 400 columns of 3-bit whiteness and 5-bit
// height) and the tiny preview (PWV2, 100 columns of 1 to 15).
#include <cstdint>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/decoding/pcm_audio.h"

namespace tessaro::exporter::rekordbox {

struct PreviewSections {
  Bytes preview;      // 400 bytes
  Bytes tinyPreview;  // 100 bytes
};

// With fewer than one preview unit both bodies are all zero bytes.
PreviewSections previewSections(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int64_t previewUnits);

}  // namespace tessaro::exporter::rekordbox
