/*
 * Takes a track from samples to result text: mono signal, variable-Q transform, frame-major
 * features, inferKey, then keyResultJson. load and prepare fill backend_ and transform_, which
 * analyze uses; a missing transform is built on demand, a missing model becomes an error object.
 * Cancellation is checked between the stages and before each model chunk, and gives "{}".
 * Exceptions from the model run pass through to the caller. The timer is reset at the start and
 * lapped after each stage, so its laps follow the order of the work.
 */
#include "analysis/key/key_module.h"

#include <algorithm>
#include <sstream>

#include "analysis/audio/audio_buffer.h"
#include "analysis/dsp/vector_kernels.h"
#include "analysis/ipc/logger.h"
#include "analysis/key/key_table.h"
#include "analysis/ml/model_store.h"

namespace tessaro::inference::key {
namespace {

constexpr const char* kCancelled = "{}";

// The text goes in unescaped, so it must hold no quotes or backslashes.
std::string errorJson(const std::string& text) { return "{\"error\": \"" + text + "\"}"; }

// Needs n of at least 1. The strict comparison lets the first of equal values win.
int argmax(const float* values, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

bool isCoreMl(ComputeDevice device) {
  return device == ComputeDevice::CoreMlCpu || device == ComputeDevice::CoreMlGpu || device == ComputeDevice::CoreMlAne;
}

}  // namespace

KeyModule::KeyModule(KeyConfig config) : config_(std::move(config)), timer_("Key", Logger::Level::Info) {}

void KeyModule::load(const std::string& modelsDir, ComputeDevice device) {
  const bool coreMlAllowed = config_.head.flags[1];
  // Devices numbered 7 and up are replaced by the ONNX CPU one, except a Core ML device when the
  // config's flag allows it.
  if (!(coreMlAllowed && isCoreMl(device)) && static_cast<std::int32_t>(device) >= 7) device = ComputeDevice::OnnxCpu;
  // Fills in modelPath and may change device, so device_ and the log line come after it. If it
  // throws, backend_ and loaded_ keep their earlier values.
  backend_ = ml::findModelFile(modelsDir, "key", device, config_.head.modelPath);
  device_ = device;
  loaded_ = true;
  Logger::instance().log(Logger::Level::Info, "Key model loaded: {} ({})", config_.head.modelPath, computeDeviceName(device));
}

bool KeyModule::isLoaded() const { return loaded_ && backend_ != nullptr && backend_->isLoaded(); }

bool KeyModule::prepare(std::int32_t /*fftBackend*/) {
  transform_ = std::make_unique<dsp::VqtTransform>(config_.params, dsp::VqtKernelSet::design(config_.params));
  Logger::instance().log(Logger::Level::Info, "Key VQT: {} bins, {} octaves (precompiled)", config_.params.binCount,
                         transform_->octaveCount());
  // Without a known model path this still succeeds, and analyze then reports that no model is
  // loaded.
  if (!backend_ && !config_.head.modelPath.empty()) {
    backend_ = ml::createBackendForPath(config_.head.modelPath);
    backend_->load(config_.head.modelPath);
    Logger::instance().log(Logger::Level::Info, "Key model loaded: {}", config_.head.modelPath);
  }
  return true;
}

std::string KeyModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  // Drops a cancel left over from an earlier run, so the module can be used again after one.
  clearCancel();
  timer_.reset();
  progress(5);
  const std::span<const float> mono = audio.mono();
  const std::size_t length = mono.size();
  timer_.lap("mono");
  if (cancelRequested()) return kCancelled;
  progress(10);

  // 256 hops, two model rows: 512 * 256 = 131072 samples, about 5.9 s at 22050 Hz. Shorter signals
  // get zeros at the end.
  const auto minimum = static_cast<std::size_t>(config_.params.hopLength) * 256;
  const bool padded = length < minimum;
  std::vector<float> paddedSignal;
  std::span<const float> signal = mono;
  if (padded) {
    paddedSignal.assign(minimum, 0.0f);
    std::copy(mono.begin(), mono.end(), paddedSignal.begin());
    // Only a view, so paddedSignal must outlive the transform.
    signal = paddedSignal;
  }

  if (!transform_) prepare(worker::kFftBackendMkl);
  dsp::Matrix spectrum;
  transform_->compute(signal, spectrum, [&](float p) { progress(10 + static_cast<int>(40.0f * p)); });
  timer_.lap("vqt");
  if (cancelRequested()) return kCancelled;
  progress(50);

  const int frames = spectrum.cols;
  std::vector<float> features(static_cast<std::size_t>(frames) * kFeatureRows);
  for (int t = 0; t < frames; ++t) {
    // Keeps the lowest 84 of the transform's 99 bins and turns its bin-by-frame layout into the
    // frame-by-bin one inferKey expects.
    for (int b = 0; b < kFeatureRows; ++b) features[static_cast<std::size_t>(t) * kFeatureRows + static_cast<std::size_t>(b)] = spectrum.at(b, t);
  }
  // Frees the spectrum before the model runs; the features already hold what is needed.
  spectrum = dsp::Matrix();
  timer_.lap("prep");
  if (cancelRequested()) return kCancelled;
  progress(70);

  if (!backend_ || !backend_->isLoaded()) return errorJson("no model loaded");
  KeyInference inference = inferKey(*backend_, features, frames, progress, [this] { return cancelRequested(); });
  // Asked before the error, since a cancelled inference carries no error text and its rows are
  // incomplete.
  if (inference.cancelled) return kCancelled;
  if (!inference.error.empty()) return errorJson(inference.error);
  timer_.lap("infer");
  if (cancelRequested()) return kCancelled;
  progress(90);

  std::string json = keyResultJson(inference, config_.params, length, padded, timer_);
  // Comes after keyResultJson so that the "post" lap counts; cancelled and failed runs return
  // earlier and are not reported.
  timer_.reportRun();
  progress(100);
  return json;
}

std::string keyResultJson(const KeyInference& inference, const KeyParams& params, std::size_t signalLength,
                          bool padded, ml::StageTimer& timer) {
  std::vector<std::vector<float>> rows = inference.rows;
  if (padded && !rows.empty()) {
    // Drops rows that cover padding only, rounding up and keeping at least one: 22050 samples are
    // 43 hops, (43 + 127) / 128 = 1 row; 100000 samples are 195 hops, hence 2 rows.
    const std::size_t keep = std::max<std::size_t>(1, (signalLength / static_cast<std::size_t>(params.hopLength) + 127) / 128);
    if (rows.size() > keep) rows.resize(keep);
  }
  // Zero for a pooled model, which leaves the frame section out of the JSON.
  const std::size_t n = inference.pooled ? 0 : rows.size();
  std::vector<float> global(kKeyCount, 0.0f);
  if (inference.pooled) {
    global = inference.probabilities;
  } else {
    std::vector<float> mean(kKeyCount, 0.0f);
    // The logits are averaged before the softmax, so the track's confidence is not the mean of the
    // frames' confidences.
    for (const auto& row : rows) {
      for (int k = 0; k < kKeyCount; ++k) mean[k] += row[k];
    }
    for (float& v : mean) v /= static_cast<float>(n);
    dsp::softmax24(mean.data(), global.data());
  }
  const int keyIndex = argmax(global.data(), kKeyCount);
  // One row spans 128 hops: 512 / 22050 * 128 = 2.97215 s.
  const double secondsPerFrame = static_cast<double>(params.hopLength) / params.sampleRate * 128.0;
  std::vector<int> frameKeys(n);
  std::vector<float> confidences(n);
  for (std::size_t i = 0; i < n; ++i) {
    float p[kKeyCount];
    dsp::softmax24(rows[i].data(), p);
    frameKeys[i] = argmax(p, kKeyCount);
    confidences[i] = p[frameKeys[i]];
  }
  timer.lap("post");

  std::ostringstream out;
  out << "{\n  \"key\": \"" << keyName(keyIndex) << "\",\n";
  out << "  \"keyIndex\": " << keyIndex << ",\n";
  out << "  \"camelot\": \"" << camelotCode(keyIndex) << "\",\n";
  out << "  \"confidence\": " << global[keyIndex] << ",\n";
  out << "  \"allKeys\": [\n";
  for (int k = 0; k < kKeyCount; ++k) {
    out << "    {\"key\": \"" << keyName(k) << "\", \"probability\": " << global[k] << "}";
    if (k + 1 < kKeyCount) out << ",\n";
  }
  out << "\n  ]";
  if (n > 0) {
    out << ",\n  \"frameCount\": " << n << ",\n  \"secondsPerFrame\": " << secondsPerFrame << ",\n  \"frames\": [";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out << ",";
      // The time is where the row starts, so the first is 0.
      out << "\n    {\"t\": " << static_cast<double>(i) * secondsPerFrame << ", \"keyIndex\": " << frameKeys[i]
          << ", \"camelot\": \"" << camelotCode(frameKeys[i]) << "\", \"confidence\": " << confidences[i] << "}";
    }
    out << "\n  ]";
  }
  out << ",\n  \"timings\": " << timer.toJson() << "\n}";
  return out.str();
}

std::unique_ptr<worker::IModule> makeKeyModule() { return std::make_unique<KeyModule>(KeyConfig{}); }

}  // namespace tessaro::inference::key
