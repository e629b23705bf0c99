/*
 * Takes a track from a file or from supplied PCM to its finished waveform sections. Both entry
 * points settle on an analysis rate, convert the PCM and the timeline together where the rate
 * differs, and meet in computeWaveforms. That derives the column counts from the timeline, builds
 * one shared mono source and runs five jobs in parallel, whose results are then gathered into one
 * set.
 */
#include "rekordbox-addon/audio/waveforms/waveform_run.h"

#include <xmmintrin.h>

#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rekordbox-addon/audio/decoding/analysis_decoder.h"
#include "rekordbox-addon/audio/decoding/frame_map_check.h"
#include "rekordbox-addon/audio/decoding/pcm_resampler.h"
#include "rekordbox-addon/audio/waveforms/colour_waveforms.h"
#include "rekordbox-addon/audio/waveforms/detail_waveform.h"
#include "rekordbox-addon/audio/waveforms/mono_source.h"
#include "rekordbox-addon/audio/waveforms/preview_waveforms.h"
#include "rekordbox-addon/audio/waveforms/three_band_waveforms.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr unsigned kFlushToZero = 1u << 15;  // MXCSR

// Positions, records and columns are 32-bit quantities in the sections' formats.
void requireAnalysableLength(const AnalysisTimeline& timeline) {
  // The limit is 2147483647 samples, about 13.5 hours at 44100 Hz.
  if (timeline.lengthSamples > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("track too long to analyse");
  }
}

// Runs the jobs on threads of their own, each with flush-to-zero set, and rethrows the failure
// stored first once all have ended. A thread that cannot start ends the run the same way, after the
// ones already started have been joined.
void runJobs(const std::vector<std::function<void()>>& jobs) {
  std::mutex mutex;
  std::exception_ptr failure;
  const auto store = [&](std::exception_ptr error) {
    // Jobs can fail at the same moment; the lock lets one error in and later ones are dropped.
    const std::lock_guard lock(mutex);
    if (!failure) failure = std::move(error);
  };
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (const auto& job : jobs) {
    try {
      // The references to job and store stay valid because every started thread is joined before
      // this function returns.
      threads.emplace_back([&job, &store] {
        const unsigned saved = _mm_getcsr();
        // MXCSR belongs to the thread, so the bit has to be set in here; setting it in the
        // caller's thread afterwards would not reach the jobs.
        _mm_setcsr(saved | kFlushToZero);
        try {
          job();
        } catch (...) {
          // An exception leaving a thread's function would end the process, so it is carried over
          // to the joining thread.
          store(std::current_exception());
        }
        // Restores only the flush bit and keeps whatever else the job left in the register.
        _mm_setcsr((_mm_getcsr() & ~kFlushToZero) | (saved & kFlushToZero));
      });
    } catch (...) {
      store(std::current_exception());
      break;
    }
  }
  // Joining comes before the rethrow, since destroying a joinable std::thread terminates the
  // process.
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// At 44100 Hz a column is 294 samples: 7938000 samples give 27000 columns, and one sample more
// gives 27001.
std::int64_t detailColumnsOf(const AnalysisTimeline& timeline) noexcept {
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(timeline.lengthSamples) / (timeline.sampleRate / 150.0)));
}

// Two detail columns make one unit, and an odd last column gets its own: 27001 columns give 13501
// units.
std::int64_t previewUnitsOf(const AnalysisTimeline& timeline) noexcept { return (detailColumnsOf(timeline) + 1) / 2; }

// A started millisecond counts in full: 44101 samples at 44100 Hz give 1001.
std::int64_t msCountOf(const AnalysisTimeline& timeline) noexcept {
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(timeline.lengthSamples) * 1000.0 / timeline.sampleRate));
}

WaveformSet computeWaveforms(const PcmAudio& pcm, const AnalysisTimeline& timeline) {
  WaveformSet set;
  set.warnings = timeline.warnings;
  requireAnalysableLength(timeline);
  const std::int64_t detailColumns = detailColumnsOf(timeline);
  // Without samples or columns the sections stay empty and the norm zero, but the warnings copied
  // above are still returned.
  if (pcm.left.empty() || detailColumns <= 0) return set;
  const std::int64_t previewUnits = previewUnitsOf(timeline);
  // Built before the threads start; three of the jobs share it and only read it.
  const MonoSource source = makeMonoSource(pcm, timeline, msCountOf(timeline));

  PreviewSections previews;
  ThreeBandSections threeBand;
  // Every job writes to a variable or member of its own, so the results need no lock.
  runJobs({
      [&] { previews = previewSections(pcm, timeline, previewUnits); },
      [&] { set.pwv3 = detailSection(pcm, timeline, detailColumns); },
      [&] { set.pwv4 = colourPreviewSection(source); },
      [&] { set.pwv5 = colourDetailSection(source, detailColumns); },
      [&] { threeBand = threeBandSections(source, detailColumns); },
  });
  set.pwav = std::move(previews.preview);
  set.pwv2 = std::move(previews.tinyPreview);
  set.pwv6 = std::move(threeBand.preview);
  set.pwv7 = std::move(threeBand.detail);
  set.norm = threeBand.norm;
  return set;
}

WaveformSet waveformsFromFile(const std::string& path) {
  PcmAudio pcm = decodeAudioFile(path);
  if (pcm.left.empty()) throw std::runtime_error("could not decode audio: " + path);
  const AnalysisTimeline timeline = timelineForFile(path, pcm);
  const std::int32_t rate = analysisRate(timeline.sampleRate);
  if (rate == timeline.sampleRate) return computeWaveforms(pcm, timeline);
  // Stops an overlong track before the cost of resampling; computeWaveforms checks the converted
  // timeline again.
  requireAnalysableLength(timeline);
  PcmAudio converted = resamplePcm(pcm, timeline, rate);
  pcm = PcmAudio{};  // the decoded samples are not needed any more
  return computeWaveforms(converted, timelineAtRate(timeline, rate));
}

WaveformSet waveformsFromPcmTimeline(PcmAudio pcm, const AnalysisTimeline& timeline) {
  // Timeline positions count samples, so they mean other times at another rate: 48000 samples last
  // 1 s at 48000 Hz but 1.09 s at 44100 Hz.
  if (pcm.sampleRate != timeline.sampleRate) {
    throw std::invalid_argument("a timeline at " + std::to_string(timeline.sampleRate) + " Hz for PCM at " +
                                std::to_string(pcm.sampleRate) + " Hz");
  }
  const std::int32_t rate = analysisRate(pcm.sampleRate);
  if (rate == pcm.sampleRate) return computeWaveforms(pcm, timeline);
  requireAnalysableLength(timeline);
  PcmAudio converted = resamplePcm(pcm, timeline, rate);
  // Drops this function's own copy so that both versions of the samples are not held during the
  // computation.
  pcm = PcmAudio{};
  return computeWaveforms(converted, timelineAtRate(timeline, rate));
}

}  // namespace tessaro::exporter::rekordbox
