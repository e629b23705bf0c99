#include "analysis/vesk/vesk_module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/logger.h"
#include "analysis/vesk/energy/energy_extractor.h"
#include "analysis/vesk/vesk_engine.h"
#include "analysis/vocals/vocal_curve.h"

namespace tessaro::inference::vesk {
namespace {

constexpr int kDetachedBlockFrames = 1048576;

void logEnergyChoice(bool energy) {
  static std::once_flag enabledOnce;
  static std::once_flag disabledOnce;
  if (energy) {
    std::call_once(enabledOnce, [] {
      Logger::instance().log(Logger::Level::Info, "Vesk: energy extractor ENABLED (veskfeatures-energy; ~2.9x slower, emits energy segments)");
    });
    return;
  }
  std::call_once(disabledOnce, [] {
    Logger::instance().log(Logger::Level::Info, "Vesk: energy extractor disabled (~2.9x faster; key and cue points unaffected)");
  });
}

void appendArray(std::string& out, const std::vector<double>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += formatNumber(values[i]);
  }
  out += ']';
}

}  // namespace

std::string formatNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[40];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  return std::string(text, written.ptr);
}

namespace {

// What both Vesk modules report besides the energy segments: it depends on the audio alone, so one
// computation per buffer serves both modules of a job (and later jobs of the same decode).
struct VeskSummary {
  double tempo = 0.0;
  double downbeatTime = 0.0;
  std::vector<double> keyResults;
  std::int32_t cuePointStartBeat = 0;
  std::vector<std::uint8_t> cuePointData;
  double durationInSeconds = 0.0;
};
constexpr const char* kSummaryKey = "vesk.summary";

// Leaves the buffer's slot empty, so that a later analysis computes the summary again.
struct SummaryCancelled {};

VeskSummary summarize(Vesk::Engine& engine) {
  VeskSummary summary;
  summary.keyResults = engine.keyResults();
  summary.tempo = engine.tempo();
  summary.downbeatTime = engine.downbeatTime();
  summary.cuePointStartBeat = engine.cuePointStartBeat();
  summary.cuePointData = engine.cuePointData();
  summary.durationInSeconds = engine.durationInSeconds();
  return summary;
}

std::string resultJson(const VeskSummary& summary, const std::vector<Vesk::EnergySegment>& segments) {
  std::string out = "{\"tempo\": " + formatNumber(summary.tempo) + ", \"downbeatTime\": " + formatNumber(summary.downbeatTime) +
                    ", \"keyResults\": ";
  appendArray(out, summary.keyResults);
  out += ", \"energySegments\": [";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"start\": " + formatNumber(segments[i].start) + ", \"end\": " + formatNumber(segments[i].end) +
           ", \"volumeRmsDb\": " + formatNumber(segments[i].volumeRmsDb) + ", \"features\": ";
    appendArray(out, segments[i].features);
    out += '}';
  }
  out += "], \"cuePointStartBeat\": " + std::to_string(summary.cuePointStartBeat) + ", \"cuePointData\": \"" +
         vocals::encodeBase64(summary.cuePointData) + "\", \"durationInSeconds\": " + formatNumber(summary.durationInSeconds) + "}";
  return out;
}

std::vector<Vesk::EnergySegment> segmentsOf(const Vesk::EnergyExtractor& extractor) {
  std::vector<Vesk::EnergySegment> segments(static_cast<std::size_t>(extractor.segmentCount()));
  for (std::size_t i = 0; i < segments.size(); ++i) extractor.segment(static_cast<int>(i), segments[i], true);
  return segments;
}

}  // namespace

std::string veskResultJson(Vesk::Engine& engine) {
  const VeskSummary summary = summarize(engine);
  std::vector<Vesk::EnergySegment> segments(static_cast<std::size_t>(engine.energySegmentCount()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const int index = static_cast<int>(i);
    segments[i] = {engine.energySegmentStart(index), engine.energySegmentEnd(index), engine.energySegmentFeatures(index),
                   engine.energySegmentVolumeRmsDb(index)};
  }
  return resultJson(summary, segments);
}

std::string VeskModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  const auto report = [&](int percent) {
    if (progress) progress(percent);
  };
  clearCancel();
  report(5);
  const std::span<const float> signal = audio.mono();
  const auto frames = static_cast<std::int32_t>(signal.size());
  // The energy extractor reads the same signal as the engine but apart from it, so that the rest of
  // the analysis can be shared with the other Vesk module of the job.
  std::unique_ptr<Vesk::EnergyExtractor> energy;
  if (energy_) energy = std::make_unique<Vesk::EnergyExtractor>(audio.sampleRate);
  logEnergyChoice(energy_);
  report(20);
  // The energy segments need nothing of the summary: the extraction finishes before the summary is
  // awaited, so that it runs beside the other Vesk module computing it rather than after it.
  if (energy) {
    energy->process(signal.data(), 1, frames);
    if (cancelRequested()) return "{}";
    if (frames > 0) report(40);
    energy->finish();
    if (cancelRequested()) return "{}";
  }

  std::shared_ptr<const VeskSummary> summary;
  try {
    summary = audio.derived<VeskSummary>(kSummaryKey, [&] {
      auto engine = Vesk::Engine::create(audio.sampleRate, {});
      engine->detachEnergyExtractor();
      std::int64_t fed = 0;
      while (fed < frames) {
        const auto count = static_cast<int>(std::min<std::int64_t>(kDetachedBlockFrames, frames - fed));
        engine->process(signal.data() + fed, 1, count);
        fed += count;
        if (cancelRequested()) throw SummaryCancelled{};
        // The energy module reports its one step once its own extraction is done too.
        if (!energy) report(20 + static_cast<int>(std::floor(20.0 * static_cast<double>(fed) / std::max(frames, 1))));
      }
      engine->finish();
      if (cancelRequested()) throw SummaryCancelled{};
      return std::make_shared<const VeskSummary>(summarize(*engine));
    }).first;
  } catch (const SummaryCancelled&) {
    return "{}";
  }
  if (cancelRequested()) return "{}";
  report(90);
  std::string json = resultJson(*summary, energy ? segmentsOf(*energy) : std::vector<Vesk::EnergySegment>{});
  report(100);
  return json;
}

}  // namespace tessaro::inference::vesk
