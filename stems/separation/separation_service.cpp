/*
 * Turns a request into stems: the audio is checked, a model is taken from the process-wide cache
 * and run, and its output passes through a sink to the request's writer or into the result. Demucs
 * and MDX types take separate paths once the request is known not to be cancelled. Loading and
 * warm-up ask the cache with the same parameters as a separation, so a later job with the same
 * path and device can share that model. The settings and the count of running separations are
 * atomics shared by the whole process.
 */
#include "stems/separation/separation_service.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "stems/core/audio_io/planar_track_input.h"
#include "stems/core/cancelled_error.h"
#include "stems/core/devices/device_helper.h"
#include "stems/core/logger.h"
#include "stems/separation/device_text.h"
#include "stems/separation/model_cache.h"

namespace tessaro::separation {
namespace {

using core::FloatTensor2;
using core::FloatTensor3;
using core::LogLevel;

std::atomic<std::int32_t> gBackend{static_cast<std::int32_t>(DemucsBackend::onnx)};
std::atomic<bool> gEvictDemucsBeforeMdx{false};
std::atomic<std::int32_t> gActiveSeparations{0};

const char* const kFallbackReason = "CPU-only environment detected; vocals model requires too much memory";

// Holds the count up for as long as the object lives, so an exception or a cancelled run lowers it
// just as a normal return does. Copying is deleted because a copy would be subtracted without ever
// having been added.
struct ActiveSeparation {
  ActiveSeparation() { ++gActiveSeparations; }
  ~ActiveSeparation() { --gActiveSeparations; }
  ActiveSeparation(const ActiveSeparation&) = delete;
  ActiveSeparation& operator=(const ActiveSeparation&) = delete;
};

void requireOnnxBackend(ModelType type) {
  if (demucsBackend() != DemucsBackend::onnx) throw std::runtime_error("Model type not supported: " + modelTypeName(type));
}

// The model's (progress, speed) as the request's report, with the model and device names; nothing
// once the request is cancelled.
template <typename Model>
std::function<void(float, float)> progressAdapter(const SeparationRequest& request, Model& model,
                                                  const std::string& modelName) {
  // Without a callback the model gets an empty function. Otherwise the request and model are
  // captured by reference, so the adapter must not outlive the process call it is made for. The
  // device name is read anew at each report.
  if (!request.onProgress) return {};
  return [&request, &model, modelName](float progress, float speed) {
    if (request.cancelFlag != nullptr && request.cancelFlag->load()) return;
    request.onProgress(progress, speed, modelName, model.deviceInfo().name);
  };
}

template <typename Model>
void recordDevice(Model& model, SeparationResult& result) {
  const core::DeviceInfo info = model.deviceInfo();
  result.deviceName = info.name;
  result.deviceType = core::deviceTypeName(info);
}

// The request's own input, for callers that pass one: read through, not owned.
class TrackInputView final : public core::TrackInput {
 public:
  // The wrapped input must outlive the view.
  explicit TrackInputView(const core::TrackInput& input) : input_(input) {}
  std::int64_t channels() const override { return input_.channels(); }
  std::int64_t frames() const override { return input_.frames(); }
  void read(std::int64_t channel, std::int64_t offset, std::int64_t count, float* to) const override {
    input_.read(channel, offset, count, to);
  }

 private:
  const core::TrackInput& input_;
};

// The model's sources, in its output order, to the request's writer by name.
class NamedStemSink final : public core::StemSink {
 public:
  NamedStemSink(const std::vector<std::string>& names, StemWriter& writer) : names_(names), writer_(writer) {}
  void write(std::int64_t source, std::int64_t channel, std::int64_t offset, std::int64_t count,
             const float* samples) override {
    // The source number picks the name by position, so the names must stand in the model's output
    // order and number at least as many as its sources.
    writer_.write(names_[static_cast<std::size_t>(source)], static_cast<std::int32_t>(channel), offset, count, samples);
  }

 private:
  const std::vector<std::string>& names_;
  StemWriter& writer_;
};

// The model's sources into the result's stems.
class ResultStemSink final : public core::StemSink {
 public:
  explicit ResultStemSink(std::vector<Stem>& stems) : stems_(stems) {}
  void write(std::int64_t source, std::int64_t channel, std::int64_t offset, std::int64_t count,
             const float* samples) override {
    // Channel 0 goes left and any other channel right. Offsets count samples, not bytes: offset
    // 1000 with count 500 fills samples 1000 to 1499 by copying 2000 bytes. The rows must already
    // have their full length, since nothing here grows them, and a mono stem has only a left row
    // to fill.
    Stem& stem = stems_[static_cast<std::size_t>(source)];
    std::vector<float>& row = channel == 0 ? stem.left : stem.right;
    std::memcpy(row.data() + offset, samples, static_cast<std::size_t>(count) * sizeof(float));
  }

 private:
  std::vector<Stem>& stems_;
};

// Uniform noise in [-0.05, 0.05], planar [channels, frames].
FloatTensor2 warmupNoise(std::int32_t channels, std::int64_t frames) {
  // The fixed seed gives warm-ups of the same shape the same noise.
  std::minstd_rand generator(12345);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  FloatTensor2 tensor({channels, frames});
  for (std::int64_t i = 0; i < tensor.count(); ++i) tensor.data()[i] = noise(generator);
  return tensor;
}

}  // namespace

const Stem* SeparationResult::findStem(const std::string& name) const {
  // Bounded by both lists because a request with its own writer leaves the names filled and the
  // stems empty; every lookup then gives null. The pointer returned points into this result's
  // stems and lives no longer than they do.
  for (std::size_t i = 0; i < stemNames.size() && i < stems.size(); ++i) {
    if (stemNames[i] == name) return &stems[i];
  }
  return nullptr;
}

DemucsBackend demucsBackend() { return static_cast<DemucsBackend>(gBackend.load()); }
void setDemucsBackend(DemucsBackend backend) { gBackend.store(static_cast<std::int32_t>(backend)); }
void setEvictDemucsBeforeMdx(bool evict) { gEvictDemucsBeforeMdx.store(evict); }
bool evictDemucsBeforeMdx() { return gEvictDemucsBeforeMdx.load(); }
std::int32_t activeSeparationCount() { return gActiveSeparations.load(); }

MdxModelChoice resolveMdxModel(ModelType type, const std::string& modelPath, const std::string& device) {
  MdxModelChoice choice{modelPath, type == ModelType::mdxVocals, false};
  // Only the vocals type on "cpu" or "auto" can be switched; any other device text keeps the
  // requested file without a device lookup. "auto" still keeps it when the lookup below picks
  // something other than the processor.
  if (type != ModelType::mdxVocals || (device != "cpu" && device != "auto")) return choice;
  if (core::DeviceHelper::selectDevice(device).type != core::DeviceType::CPU) return choice;
  TSO_STEM_LOG(LogLevel::WARNING,
               "MDX Vocals model requested but only CPU is available. Falling back to MDX Instrumental model to "
               "prevent memory issues.");
  // Only the file name is rewritten: a folder named vocals stays where it is.
  const std::size_t nameStart = modelPath.find_last_of('/') == std::string::npos ? 0 : modelPath.find_last_of('/') + 1;
  // For "/m/vocals/net_vocals.onnx" the name starts at 10 and the match is at 14, so the text
  // before 14, "instrumental" and the text from 20 give "/m/vocals/net_instrumental.onnx". A file
  // name without "vocals" throws instead of loading the vocals model after all.
  const std::size_t position = modelPath.find("vocals", nameStart);
  if (position == std::string::npos) {
    throw std::runtime_error(
        "Cannot fallback to instrumental model: unable to determine instrumental model path from " + modelPath);
  }
  choice.modelPath = modelPath.substr(0, position) + "instrumental" + modelPath.substr(position + 6);
  choice.useVocals = false;
  choice.fallbackOccurred = true;
  TSO_STEM_LOG(LogLevel::INFO, "Adjusted model path for fallback:", choice.modelPath);
  return choice;
}

std::shared_ptr<mdx::MDXOnnx> getMdxModel(const MdxModelChoice& choice, const std::string& requestedPath,
                                          const std::string& device) {
  // The configuration follows the choice, not the requested type, because a fallback changes both
  // file and configuration. The requested path goes along so that clearing by the vocals path also
  // finds a model loaded from the instrumental file.
  return ModelCache::instance().getMdx(choice.modelPath, choice.useVocals ? mdx::MDX_VOCALS : mdx::MDX_INSTRUMENTAL,
                                       device, requestedPath);
}

// A failed load reaches the caller as an exception; the returned flag is the model's own answer
// after a get that succeeded.
bool loadModelOfType(ModelType type, const std::string& modelPath, const std::string& device) {
  TSO_STEM_LOG(LogLevel::INFO, "Loading model:", modelTypeName(type), "path:", modelPath, "device:", device);
  if (modelFamilyOf(type) == ModelFamily::Mdx) {
    return getMdxModel(resolveMdxModel(type, modelPath, device), modelPath, device)->isModelLoaded();
  }
  requireOnnxBackend(type);
  return ModelCache::instance()
      .getDemucs(modelPath, device, sampleRateForModelType(type), segmentFramesForModelType(type),
                 channelsForModelType(type))
      ->isModelLoaded();
}

void warmupModelOfType(ModelType type, const std::string& modelPath, const std::string& device,
                       const std::atomic<bool>* cancel) {
  TSO_STEM_LOG(LogLevel::INFO, "Warming up model:", modelTypeName(type), "path:", modelPath, "device:", device);
  const std::int32_t channels = modelFamilyOf(type) == ModelFamily::Mdx ? 2 : channelsForModelType(type);
  const FloatTensor2 noise = warmupNoise(channels, warmupFramesForModelType(type));
  // Generic because the two families have unrelated process calls behind different model classes;
  // the empty second argument means no progress is reported.
  const auto run = [&](auto& model) {
    try {
      model.process(noise, {}, cancel);
      TSO_STEM_LOG(LogLevel::INFO, "Model warmup successful for", modelTypeName(type));
    } catch (const core::CancelledError&) {
      // Handled ahead of the general case so that a cancelled warm-up is not logged as a failed
      // one.
      throw;
    } catch (const std::exception& error) {
      // The model stays cached; the caller learns that its trial run failed.
      TSO_STEM_LOG(LogLevel::WARNING, "Warmup processing failed (model still loaded):", std::string(error.what()));
      throw;
    }
  };
  if (modelFamilyOf(type) == ModelFamily::Mdx) {
    const auto model = getMdxModel(resolveMdxModel(type, modelPath, device), modelPath, device);
    run(*model);
    return;
  }
  requireOnnxBackend(type);
  const auto model = ModelCache::instance().getDemucs(modelPath, device, sampleRateForModelType(type),
                                                      segmentFramesForModelType(type), channels);
  run(*model);
}

// Audio is never converted to fit: one channel given to demucs throws "demucs expects 2 input
// channel(s), got 1". The channel count is tested before the length, so that message wins when
// both are wrong.
std::unique_ptr<core::TrackInput> checkedInput(const SeparationRequest& request, std::int32_t expectedChannels) {
  if (request.input != nullptr) {
    if (request.input->channels() != expectedChannels) {
      throw std::invalid_argument(modelTypeName(request.model) + " expects " + std::to_string(expectedChannels) +
                                  " input channel(s), got " + std::to_string(request.input->channels()));
    }
    if (request.input->frames() <= 0) throw std::invalid_argument("Input audio is empty");
    return std::make_unique<TrackInputView>(*request.input);
  }
  if (request.channels.size() != static_cast<std::size_t>(expectedChannels)) {
    throw std::invalid_argument(modelTypeName(request.model) + " expects " + std::to_string(expectedChannels) +
                                " input channel(s), got " + std::to_string(request.channels.size()));
  }
  for (const float* channel : request.channels) {
    if (channel == nullptr) throw std::invalid_argument("Input channel data is missing");
  }
  if (request.frames <= 0) throw std::invalid_argument("Input audio is empty");
  return std::make_unique<core::PlanarTrackInput>(request.channels, request.frames);
}

// The stem names and channel count must be set in the result first, and the result must stay in
// place while the sink is used, because both sinks hold references into it. Without a writer the
// whole output is allocated here: ten seconds of stereo demucs is 441000 frames, times 4 stems, 2
// channels and 4 bytes, or 14112000 bytes.
std::unique_ptr<core::StemSink> stemSinkFor(const SeparationRequest& request, std::int64_t frames,
                                            SeparationResult& result) {
  if (request.output != nullptr) return std::make_unique<NamedStemSink>(result.stemNames, *request.output);
  // The stems are the output block: sized once, filled as the separation goes.
  result.stems.assign(result.stemNames.size(), Stem{});
  for (Stem& stem : result.stems) {
    stem.mono = result.channels == 1;
    stem.left.resize(static_cast<std::size_t>(frames));
    if (!stem.mono) stem.right.resize(static_cast<std::size_t>(frames));
  }
  return std::make_unique<ResultStemSink>(result.stems);
}

void separateDemucsOnnx(const SeparationRequest& request, const core::TrackInput& input, std::uint64_t segmentFrames,
                        SeparationResult& result) {
  // This reference keeps the model alive through the run even if the cache is cleared meanwhile.
  const auto model =
      ModelCache::instance().getDemucs(request.modelPath, request.device, result.sampleRate, segmentFrames, result.channels);
  recordDevice(*model, result);
  const std::string name = request.model == ModelType::demucsFast ? "DemucsFast" : "Demucs";
  // Both Demucs types give the same four stems, so one type serves for both.
  result.stemNames = stemNamesForModelType(ModelType::demucs);
  const std::unique_ptr<core::StemSink> sink = stemSinkFor(request, input.frames(), result);
  model->process(input, *sink, progressAdapter(request, *model, name), request.cancelFlag);
  // Overwrites the earlier answer, so the result names the device the model reports after the run.
  recordDevice(*model, result);
}

void separateMdx(const SeparationRequest& request, SeparationResult& result) {
  // Checked before the cache is asked, so unusable audio never costs a model load.
  const std::unique_ptr<core::TrackInput> input = checkedInput(request, 2);
  const MdxModelChoice choice = resolveMdxModel(request.model, request.modelPath, request.device);
  if (choice.fallbackOccurred) {
    result.fallbackOccurred = true;
    result.fallbackReason = kFallbackReason;
  }
  const auto model = getMdxModel(choice, request.modelPath, request.device);
  // The order follows the model actually chosen. After a fallback the request still says
  // mdxVocals, and taking the names from that type would label the instrumental output as vocals.
  result.stemNames = choice.useVocals ? std::vector<std::string>{"vocals", "instrumental"}
                                      : std::vector<std::string>{"instrumental", "vocals"};
  recordDevice(*model, result);
  const std::unique_ptr<core::StemSink> sink = stemSinkFor(request, input->frames(), result);
  model->process(*input, *sink, progressAdapter(request, *model, "MDX"), request.cancelFlag);
  recordDevice(*model, result);
}

SeparationResult separate(const SeparationRequest& request) {
  ActiveSeparation active;
  SeparationResult result;
  result.sampleRate = sampleRateForModelType(request.model);
  result.channels = channelsForModelType(request.model);
  result.requestedDevice = request.device;
  const std::int64_t frames = request.input != nullptr ? request.input->frames() : request.frames;
  TSO_STEM_LOG(LogLevel::INFO, "Processing", modelTypeName(request.model), "with", frames, "samples,",
               result.channels == 1 ? "mono" : "stereo");
  // A job cancelled before it starts ends here, before its input is checked or a model loaded.
  if (request.cancelFlag != nullptr && request.cancelFlag->load()) throw core::CancelledError();
  if (modelFamilyOf(request.model) == ModelFamily::Mdx) {
    separateMdx(request, result);
    return result;
  }
  const std::unique_ptr<core::TrackInput> input = checkedInput(request, result.channels);
  // The backend setting concerns Demucs alone; MDX requests have already returned by now.
  if (demucsBackend() == DemucsBackend::torch) throw std::runtime_error("Torch support not enabled");
  separateDemucsOnnx(request, *input, segmentFramesForModelType(request.model), result);
  return result;
}

}  // namespace tessaro::separation
