/*
 * Turns audio into the vocals JSON: shared log-mel frames are cut into overlapping windows, the
 * model scores each, and the kept parts are joined into one curve that is smoothed, cut into
 * segments and encoded. load must come before analyze to provide a model; without one, analyze
 * answers with an error object. Failures inside a job become error objects too, while a cancelled
 * job returns an empty object. Cancel is polled after the features and after each window, so a
 * model run in progress is completed first.
 */
#include "analysis/vocals/vocals_module.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "analysis/audio/audio_buffer.h"
#include "analysis/dsp/log_mel_data.h"
#include "analysis/ipc/logger.h"
#include "analysis/ml/model_store.h"
#include "analysis/vocals/vocal_curve.h"

namespace tessaro::inference::vocals {
namespace {

constexpr const char* kCancelled = "{}";
constexpr int kFramesPerSecond = 100;

}  // namespace

void copyWindowOutput(const ml::OutputMap& outputs, const VocalsParams& params, int start, std::vector<float>& curve) {
  if (outputs.empty()) throw std::runtime_error("model returned no output");
  const auto named = outputs.find("prob");
  const ml::OutputTensor& output = named != outputs.end() ? named->second : outputs.begin()->second;
  // The last window may keep less: with 6001 frames the second starts at 6000 and keeps one value,
  // needing 521 from the model. The cast to int lets the difference go negative instead of
  // wrapping.
  const int count = std::min(static_cast<int>(curve.size()) - start, params.hopFrames);
  // Comes before the size check, so a curve without frames passes whatever the model returned.
  if (count <= 0) return;
  if (output.data.size() < static_cast<std::size_t>(count + params.contextFrames)) {
    throw std::runtime_error("model output has " + std::to_string(output.data.size()) + " frames, expected " +
                             std::to_string(params.windowFrames));
  }
  std::copy(output.data.begin() + params.contextFrames, output.data.begin() + params.contextFrames + count,
            curve.begin() + start);
}

VocalsModule::VocalsModule(VocalsConfig config) : config_(std::move(config)), timer_("Vocals", Logger::Level::Info) {}

void VocalsModule::load(const std::string& modelsDir, ComputeDevice device) {
  try {
    // A separate variable goes into the lookup, so device_ below keeps the requested device while
    // the log names what used holds afterwards.
    ComputeDevice used = device;
    backend_ = ml::findModelFile(modelsDir, "vocals", used, config_.head.modelPath);
    Logger::instance().log(Logger::Level::Info, "Vocals model loaded: {} ({})", config_.head.modelPath, computeDeviceName(used));
  } catch (const std::exception& error) {
    // Drops a model from an earlier load, so a failed reload does not go on answering with the old
    // one.
    backend_.reset();
    Logger::instance().log(Logger::Level::Warn, "Vocals model not available, vocals will report an error result: {}", error.what());
  }
  device_ = device;
  loaded_ = true;
}

// Loaded once a load ran, with or without a model: a session that took a missing model for an
// unloaded module would look for it again, and warn again, on every job.
bool VocalsModule::isLoaded() const { return loaded_; }

bool VocalsModule::prepare(std::int32_t /*fftBackend*/) {
  if (backend_) Logger::instance().log(Logger::Level::Info, "Vocals model: {}", backend_->describe());
  // True even without a model, which leaves it to analyze to report the error.
  return true;
}

std::string VocalsModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  // Cleared before the first progress call, so a cancel made from that callback still counts for
  // this job.
  clearCancel();
  timer_.reset();
  if (!backend_ || !backend_->isLoaded()) return "{\"error\": \"model not loaded\"}";
  if (audio.sampleRate != 44100) return "{\"error\": \"vocals needs 44100 Hz audio\"}";
  try {
    return analyzeFeatures(audio, progress);
  } catch (const std::exception& error) {
    Logger::instance().log(Logger::Level::Error, "Vocals failed, reporting an error result: {}", error.what());
    return "{\"error\": \"vocals analysis failed\"}";
  }
}

std::string VocalsModule::analyzeFeatures(const audio::AudioBuffer& audio, const worker::ProgressFunction& progress) {
  const VocalsParams& p = config_.params;
  progress(5);
  const auto [mel, computed] = beatgrid::sharedLogMel(audio);
  const int frames = mel->frames;
  timer_.lap("mel");
  if (cancelRequested()) return kCancelled;

  std::vector<float> curve(static_cast<std::size_t>(frames), 0.0f);
  // Rounds up: 6000 frames give one window, 6001 give two. The minimum of 1 runs the model once
  // even for zero frames.
  const int windows = std::max(1, (frames + p.hopFrames - 1) / p.hopFrames);
  std::vector<float> window(static_cast<std::size_t>(p.windowFrames) * beatgrid::kMelBands);
  for (int w = 0; w < windows; ++w) {
    const int start = w * p.hopFrames;
    for (int j = 0; j < p.windowFrames; ++j) {
      // Row 0 lies 520 frames before the kept part, so the first window opens with 520 padding
      // rows. With 7040 rows and 6000 kept, another 520 follow as context behind. Each row is
      // written again for each window, so nothing stays from the previous one.
      const int source = start - p.contextFrames + j;
      float* row = window.data() + static_cast<std::size_t>(j) * beatgrid::kMelBands;
      if (source >= 0 && source < frames) {
        std::copy(mel->frame(source), mel->frame(source) + beatgrid::kMelBands, row);
      } else {
        std::fill(row, row + beatgrid::kMelBands, p.padValue);
      }
    }
    ml::InputTensor input;
    input.name = "mel";
    input.shape = {1, p.windowFrames, beatgrid::kMelBands};
    input.rank = 3;
    // input holds a bare pointer, so window must neither move nor be resized until run returns.
    input.data = window.data();
    input.elementCount = window.size();
    ml::OutputMap outputs;
    backend_->run({input}, outputs);
    copyWindowOutput(outputs, p, start, curve);
    progress(5 + static_cast<int>(85.0 * (w + 1) / windows));
    if (cancelRequested()) return kCancelled;
  }
  timer_.lap("model");

  // Short audio is padded before the features: one second gives 201 mel frames but only 44100 /
  // 441 + 1 = 101 real ones. The padding is cut off here, or it would count in the fraction and
  // the curve.
  const int length = std::min(audio.frames() / 441 + 1, frames);
  curve.resize(static_cast<std::size_t>(std::max(0, length)));
  // With 80 frames, a lone run above the threshold shorter than 40 frames (0.4 s) vanishes and an
  // equally short gap is filled. It also turns NaN into 0, which the rounding to bytes below
  // depends on.
  const std::vector<float> smoothed = runningMedian(curve, p.medianWindow);
  const double duration = audio.durationSeconds();
  const std::vector<Segment> segments = thresholdSegments(smoothed, p.threshold, kFramesPerSecond, duration);
  const std::vector<std::uint8_t> bytes = quantizeCurve(smoothed, p.curveStep);
  std::size_t vocal = 0;
  // The same strict comparison as in thresholdSegments, so fraction and segments agree on a frame
  // exactly at the threshold.
  for (float v : smoothed) vocal += v > p.threshold ? 1 : 0;
  const double vocalFraction = length < 1 ? 0.0 : static_cast<double>(vocal) / length;
  timer_.lap("post");

  std::ostringstream out;
  // fixed and precision stay in force until changed, so precision is set again wherever the number
  // of decimals differs.
  out << std::fixed;
  out << "{\n";
  out.precision(2);
  out << "  \"duration\": " << duration << ",\n";
  out.precision(0);
  out << "  \"fps\": " << static_cast<double>(kFramesPerSecond) / p.curveStep << ",\n";
  out.precision(2);
  out << "  \"threshold\": " << p.threshold << ",\n";
  out.precision(4);
  out << "  \"vocalFraction\": " << vocalFraction << ",\n";
  out.precision(2);
  out << "  \"segments\": [";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out << ", ";
    out << "{\"start\": " << segments[i].start << ", \"end\": " << segments[i].end << "}";
  }
  out << "],\n";
  out << "  \"curveEncoding\": \"uint8-base64\",\n";
  out << "  \"curve\": \"" << encodeBase64(bytes) << "\",\n";
  out << "  \"melShared\": " << (computed ? "false" : "true") << ",\n";
  // Read after the last lap, so that "post" is included.
  out << "  \"timings\": " << timer_.toJson() << "\n}";
  Logger::instance().log(Logger::Level::Info, "Vocals: {} windows, {} segments, {:.1f}% vocal, mel {}", windows,
                         segments.size(), vocalFraction * 100.0, computed ? "computed" : "shared");
  timer_.reportRun();
  progress(100);
  return out.str();
}

std::unique_ptr<worker::IModule> makeVocalsModule() { return std::make_unique<VocalsModule>(VocalsConfig{}); }

}  // namespace tessaro::inference::vocals
