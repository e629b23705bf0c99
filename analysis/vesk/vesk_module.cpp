#include "analysis/vesk/vesk_module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/logger.h"
#include "analysis/vesk/vesk_engine.h"
#include "analysis/vocals/vocal_curve.h"

namespace tessaro::inference::vesk {
namespace {

constexpr int kDetachedBlockFrames = 1048576;

void logEnergyChoice(bool energy, bool detached) {
  static std::once_flag enabledOnce;
  static std::once_flag disabledOnce;
  if (energy) {
    std::call_once(enabledOnce, [] {
      Logger::instance().log(Logger::Level::Info, "Vesk: energy extractor ENABLED (veskfeatures-energy; ~2.9x slower, emits energy segments)");
    });
    return;
  }
  std::call_once(disabledOnce, [detached] {
    if (detached) {
      Logger::instance().log(Logger::Level::Info, "Vesk: energy extractor disabled (~2.9x faster; key and cue points unaffected)");
    } else {
      Logger::instance().log(Logger::Level::Warn,
                             "Vesk: could not disable the energy extractor \u2014 library layout changed. Correct but ~2.9x slower.");
    }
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

std::string veskResultJson(Vesk::Engine& engine) {
  const std::vector<double> keyResults = engine.keyResults();
  const int segments = engine.energySegmentCount();
  const double tempo = engine.tempo();
  const double downbeat = engine.downbeatTime();
  const std::int32_t startBeat = engine.cuePointStartBeat();
  const std::vector<std::uint8_t> cueData = engine.cuePointData();
  const double duration = engine.durationInSeconds();

  std::string out = "{\"tempo\": " + formatNumber(tempo) + ", \"downbeatTime\": " + formatNumber(downbeat) + ", \"keyResults\": ";
  appendArray(out, keyResults);
  out += ", \"energySegments\": [";
  for (int i = 0; i < segments; ++i) {
    if (i > 0) out += ',';
    out += "{\"start\": " + formatNumber(engine.energySegmentStart(i)) + ", \"end\": " + formatNumber(engine.energySegmentEnd(i)) +
           ", \"volumeRmsDb\": " + formatNumber(engine.energySegmentVolumeRmsDb(i)) + ", \"features\": ";
    appendArray(out, engine.energySegmentFeatures(i));
    out += '}';
  }
  out += "], \"cuePointStartBeat\": " + std::to_string(startBeat) + ", \"cuePointData\": \"" + vocals::encodeBase64(cueData) +
         "\", \"durationInSeconds\": " + formatNumber(duration) + "}";
  return out;
}

std::string VeskModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  const auto report = [&](int percent) {
    if (progress) progress(percent);
  };
  clearCancel();
  report(5);
  const std::span<const float> signal = audio.mono();
  const auto frames = static_cast<std::int32_t>(signal.size());

  auto engine = Vesk::Engine::create(audio.sampleRate, {});
  bool detached = false;
  if (!energy_) detached = engine->detachEnergyExtractor();
  logEnergyChoice(energy_, detached);
  report(20);

  const std::int32_t block = detached ? kDetachedBlockFrames : frames;
  std::int64_t fed = 0;
  while (fed < frames) {
    const auto count = static_cast<int>(std::min<std::int64_t>(block, frames - fed));
    engine->process(signal.data() + fed, 1, count);
    fed += count;
    if (cancelRequested()) return "{}";
    report(20 + static_cast<int>(std::floor(20.0 * static_cast<double>(fed) / std::max(frames, 1))));
  }
  if (cancelRequested()) return "{}";
  engine->finish();
  if (cancelRequested()) return "{}";
  report(90);
  std::string json = veskResultJson(*engine);
  report(100);
  return json;
}

}  // namespace tessaro::inference::vesk
