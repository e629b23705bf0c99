/*
 * Runs the whole phrase analysis of a track: spectrum, log band features, lag matrices, model,
 * boundary picking and JSON output. The analyze method drives the stages in that order, each
 * reading what the one before it left, with the filterbank, STFT and lag-matrix builder made once
 * by prepare and kept between tracks. Cancellation is polled between stages and between model
 * chunks, so a running stage is finished first. Progress is split into fixed ranges per stage, up
 * to 15 for the spectrum, 25 to 70 for the lag matrices and 70 to 90 for the model.
 */
#include "analysis/phrases/phrases_module.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/logger.h"
#include "analysis/ml/model_output_check.h"
#include "analysis/ml/model_store.h"
#include "analysis/phrases/phrase_segments.h"
#include "analysis/phrases/phrases_inference.h"
#include "platform/mkl/blas.h"

namespace tessaro::inference::phrases {
namespace {

// A cancelled run answers with an empty object, which callers can tell from the "error" object
// given when no model is there.
constexpr const char* kCancelled = "{}";

// Splits x into m * 2^e, takes ln(m) from a ratio of two cubics and adds e * ln 2. For x = 8,
// frexp gives 0.5 and 4, the doubling below makes that 1 and 3, and the result is 3 * 0.6931472 =
// 2.079.
float approximateLog(float x) {
  if (x == 0.0f) return -std::numeric_limits<float>::infinity();
  // Written as a negated test so that NaN is caught along with negative values.
  if (!(x > 0.0f)) return std::numeric_limits<float>::quiet_NaN();
  if (std::isinf(x)) return x;
  int e = 0;
  // Subnormal values are scaled up by 2^24 into the normal range, and the exponent takes the 24
  // back.
  if (x < std::numeric_limits<float>::min()) {
    x *= 16777216.0f;
    e -= 24;
  }
  int exponent = 0;
  float m = std::frexp(x, &exponent);
  e += exponent;
  // Moves m from [0.5, 1) to about [0.707, 1.414), which keeps c near zero, where the ratio fits
  // ln(1 + c) closely.
  if (m < 0.70710677f) {
    m += m;
    e -= 1;
  }
  const float c = m - 1.0f;
  return c * (1.0f + c * (1.0f + 0.18256296f * c)) / (1.0f + c * (1.5f + c * (0.5992325f + 0.049616247f * c))) +
         0.6931472f * static_cast<float>(e);
}

}  // namespace

void logFeatures(std::vector<float>& values) {
  // The last size % 4 values go through std::log instead, so 10 values are 8 approximated and 2
  // from the library. The two can differ in the last digits, so results depend slightly on a
  // value's position.
  const std::size_t groups = values.size() / 4 * 4;
  for (std::size_t i = 0; i < groups; ++i) values[i] = approximateLog(values[i] + 1e-6f);
  for (std::size_t i = groups; i < values.size(); ++i) values[i] = std::log(values[i] + 1e-6f);
}

bool halfRateRequested() {
  static const bool on = [] {
    // Unset, empty or starting with "0" means off; any other text, even "false", turns it on.
    const char* value = std::getenv("TSO_SIM_HALFRATE");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
  }();
  return on;
}

PhrasesModule::PhrasesModule(PhrasesConfig config) : config_(std::move(config)), timer_("Phrases", Logger::Level::Info) {}

void PhrasesModule::load(const std::string& modelsDir, ComputeDevice device) {
  backend_ = ml::findModelFile(modelsDir, "phrases", device, config_.head.modelPath);
  device_ = device;
  loaded_ = true;
  Logger::instance().log(Logger::Level::Info, "Phrases model loaded: {} ({})", config_.head.modelPath, computeDeviceName(device));
}

bool PhrasesModule::isLoaded() const { return loaded_ && backend_ != nullptr && backend_->isLoaded(); }

bool PhrasesModule::prepare(std::int32_t fftBackend) {
  const PhrasesParams& p = config_.params;
  filterbank_ = buildLogFilterbank(p.sampleRate, p.fftSize, p.bandCount, p.bandsPerOctave, p.fmin, p.fmax);
  Logger::instance().log(Logger::Level::Info, "Phrases filterbank: {}x{}", filterbank_.bands, filterbank_.bins);
  stft_ = std::make_unique<dsp::STFT>(p.fftSize, fftBackend);
  sslm_ = std::make_unique<SslmBuilder>(fftBackend);
  // A backend set by load is kept; otherwise a configured path is enough to open the model here.
  if (!backend_ && !config_.head.modelPath.empty()) {
    backend_ = ml::createBackendForPath(config_.head.modelPath);
    backend_->load(config_.head.modelPath);
    Logger::instance().log(Logger::Level::Info, "Phrases model loaded: {}", config_.head.modelPath);
  }
  return true;
}

std::string PhrasesModule::analyze(const audio::AudioBuffer& audio, worker::ProgressFunction progress) {
  const PhrasesParams& p = config_.params;
  clearCancel();
  timer_.reset();
  progress(5);
  // A caller that skipped prepare gets the MKL transform, and the filterbank is needed below for
  // the size of the features.
  if (!stft_) prepare(worker::kFftBackendMkl);
  const std::span<const float> mono = audio.mono();
  const std::size_t length = mono.size();
  // Short input is filled up with zeros to 441 * 500 = 220500 samples, 5 seconds at 44100 Hz. The
  // original length is kept for cutting the model's output back later.
  const auto minimum = static_cast<std::size_t>(p.hopLength) * 500;
  const bool padded = length < minimum;
  std::vector<float> paddedSignal;
  std::span<const float> signal = mono;
  if (padded) {
    paddedSignal.assign(minimum, 0.0f);
    std::copy(mono.begin(), mono.end(), paddedSignal.begin());
    signal = paddedSignal;
  }
  timer_.lap("mono");

  const dsp::STFTOptions options{.hop = p.hopLength, .windowLength = 0, .windowType = 0, .center = true, .padMode = 0};
  int T = stft_->frameCount(signal.size(), options);
  FrameMatrix features(filterbank_.bands, T);
  // Both factors are stored row by row, so CblasTrans lets the column-major call read them, with
  // bins and block.cols as leading dimensions. The product goes straight into the block's own
  // columns, which is why features is sized for all T frames beforehand.
  stft_->processBlocks(signal, options, 8192, [&](int first, const dsp::Matrix& block) {
    // (bands x bins) x (bins x m), written column-major: column j of the product is feature frame first + j.
    cblas_sgemm(CblasColMajor, CblasTrans, CblasTrans, filterbank_.bands, block.cols, filterbank_.bins, 1.0f,
                filterbank_.weights.data(), filterbank_.bins, block.data.data(), block.cols, 0.0f,
                features.column(first), filterbank_.bands);
    progress(5 + static_cast<int>(10.0 * (first + block.cols) / std::max(T, 1)));
  });
  timer_.lap("stft");
  if (cancelRequested()) return kCancelled;
  progress(15);

  logFeatures(features.data);
  timer_.lap("filterbank");
  if (cancelRequested()) return kCancelled;
  progress(25);

  SslmResult sslm = sslm_->compute(features, p.sslm, [&](float f) { progress(25 + static_cast<int>(45.0f * f)); });
  timer_.lap("sslm");
  if (cancelRequested()) return kCancelled;
  progress(70);

  if (!backend_ || !backend_->isLoaded()) return "{\"error\": \"no model loaded\"}";
  const bool halfRate = halfRateRequested();
  if (halfRate) {
    features = decimateFrames(features);
    sslm.sslm1 = decimateFrames(sslm.sslm1);
    sslm.sslm2 = decimateFrames(sslm.sslm2);
    T /= 2;
  }
  bool cancelled = false;
  PhraseOutputs outputs = inferPhrases(*backend_, features, sslm.sslm1, sslm.sslm2, progress,
                                       [this] { return cancelRequested(); }, cancelled);
  if (cancelled) return kCancelled;
  timer_.lap("infer");
  if (cancelRequested()) return kCancelled;

  ml::checkModelOutput(outputs.boundaries, "phrases boundaries", 1e-4f);
  ml::checkModelOutput(outputs.labels, "phrases labels", 1e-4f);
  progress(90);

  int N = outputs.frames;
  // Cuts off output frames that cover only the zero padding, so they take no part in picking or
  // labelling. If the unpadded signal has 201 frames, (201 + 4) / 5 = 41 outputs stay. At least
  // one is kept, even for very short input.
  if (padded && !halfRate) {
    const int unpadded = stft_->frameCount(length, options);
    N = std::min(N, std::max(1, (unpadded + 4) / 5));
  }
  const std::vector<int> boundaries = pickBoundaries(outputs.boundaries.data(), N, p.outputFps, p.peakWindowSeconds,
                                                     p.longMeanSeconds, p.shortMeanSeconds, p.peakThreshold);
  const std::vector<PhraseSegment> segments =
      labelSegments(boundaries, outputs.labels.data(), N, outputs.classes, phraseLabels(),
                    static_cast<int>(std::lroundf(p.minSegmentSeconds * p.outputFps)));
  timer_.lap("post");

  const float duration = audio.sampleRate > 0 ? static_cast<float>(audio.frames()) / static_cast<float>(audio.sampleRate) : 0.0f;
  std::ostringstream out;
  out << "{\n  \"segments\": [\n";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const float start = static_cast<float>(segments[i].start) / p.outputFps;
    // The last output frame can reach past the audio: 41 frames end at 2.05 s, which a 2 s track
    // cuts to 2.0.
    const float end = std::min(static_cast<float>(segments[i].end) / p.outputFps, duration);
    // Labels are written without escaping, which holds as long as phraseLabels returns plain
    // words.
    out << "    {\"start\": " << start << ", \"end\": " << end << ", \"label\": \"" << segments[i].label << "\"}";
    if (i + 1 < segments.size()) out << ",";
    out << "\n";
  }
  out << "  ],\n  \"timings\": " << timer_.toJson() << "\n}";
  timer_.reportRun();
  progress(100);
  return out.str();
}

std::unique_ptr<worker::IModule> makePhrasesModule() { return std::make_unique<PhrasesModule>(PhrasesConfig{}); }

}  // namespace tessaro::inference::phrases
