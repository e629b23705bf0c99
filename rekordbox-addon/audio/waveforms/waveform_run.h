#pragma once
// Every waveform section of a track at once, on five threads, from a file or from supplied PCM.
#include <cstdint>
#include <string>

#include "rekordbox-addon/audio/decoding/analysis_timeline.h"
#include "rekordbox-addon/audio/decoding/pcm_audio.h"
#include "rekordbox-addon/audio/waveforms/waveform_set.h"

namespace tessaro::exporter::rekordbox {

// Columns at 150 per second, preview units of 1/75 s and millisecond records of a timeline.
std::int64_t detailColumnsOf(const AnalysisTimeline& timeline) noexcept;
std::int64_t previewUnitsOf(const AnalysisTimeline& timeline) noexcept;
std::int64_t msCountOf(const AnalysisTimeline& timeline) noexcept;

// Decodes the file, lines it up with rekordbox's timeline and computes the sections at the analysis
// rate. Throws std::runtime_error "could not decode audio: <path>" when nothing decodes.
WaveformSet waveformsFromFile(const std::string& path);

// The same from PCM and a timeline the caller made. Throws std::invalid_argument
// "a timeline at <r> Hz for PCM at <p> Hz" when their rates differ.
WaveformSet waveformsFromPcmTimeline(PcmAudio pcm, const AnalysisTimeline& timeline);

// The sections of PCM and a timeline of one analysis rate. Throws std::runtime_error "track too long
// to analyse" for a timeline beyond 2^31 - 1 samples, and the first failure of a section job.
WaveformSet computeWaveforms(const PcmAudio& pcm, const AnalysisTimeline& timeline);

}  // namespace tessaro::exporter::rekordbox
