#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::exporter::rekordbox {

// Why the waveforms do not follow rekordbox's own timeline exactly: an upper-case code and a
// lower-case sentence.
struct AnalysisWarning {
  std::string code;
  std::string message;
};

// Where the samples of a PCM buffer fall on rekordbox's timeline of the track, and which of them
// rekordbox hears as audio.
struct AnalysisTimeline {
  std::int32_t sampleRate = 44100;  // of the timeline and of the PCM that goes with it
  std::int64_t lengthSamples = 0;
  std::int64_t decodeOffsetSamples = 0;  // timeline position of PCM sample 0
  std::int64_t audioBegin = 0;           // PCM indices [audioBegin, audioEnd) are heard
  std::int64_t audioEnd = 0;
  std::int64_t lastPosition = 0;  // last timeline position the analysis covers
  bool frameMapped = false;
  std::int32_t samplesPerFrame = 0;
  std::int32_t leadSamples = 0;  // before the first audio frame
  std::vector<AnalysisWarning> warnings;
};

// The rates rekordbox's sample-rate converter takes: 8000 to 200000 Hz in steps of 50 Hz.
bool rekordboxRateSupported(std::int64_t rate) noexcept;

// 44100 or 48000: the rate at which the waveforms are computed. Throws std::invalid_argument
// "cannot analyse audio at <rate> Hz" outside 4000..768000.
std::int32_t analysisRate(std::int64_t rate);

// A timeline that follows the PCM: `tail` samples at the end are left out of its audio.
AnalysisTimeline plainTimeline(std::int64_t length, std::int32_t rate, std::int64_t tail);

// The timeline moved to another rate; a source rate that rekordbox's converter does not take adds
// the warning "SAMPLE_RATE_UNSUPPORTED".
AnalysisTimeline timelineAtRate(const AnalysisTimeline& timeline, std::int32_t rate);

}  // namespace tessaro::exporter::rekordbox
