/*
 * Separates a track into four sources: cuts it into overlapping segments, runs each through an
 * ONNX network and blends the results into a sink. A run first measures the track and lays out its
 * segments, then each segment is normalised, turned into a spectrogram, inferred, turned back into
 * audio, accumulated and emitted. With threading on, two workers do the spectrogram and audio
 * steps while the calling thread reads input and runs the network; otherwise the caller does
 * everything in turn. Blending must follow segment order, because the window of sums moves forward
 * only. A DirectML failure during inference rebuilds the session on the CPU mid-run.
 */
#include "stems/demucs/demucs_onnx.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iomanip>
#include <new>
#include <stdexcept>

#include "common/long-paths/local_file.h"
#include "stems/core/cancelled_error.h"
#include "stems/core/logger.h"
#include "stems/core/onnx/model_load_failure.h"
#include "stems/core/audio_io/planar_track_input.h"
#include "stems/core/audio_io/tensor_stem_sink.h"
#include "stems/core/tensors/tensor_helpers.h"
#include "stems/demucs/segment_weights.h"
#include "stems/demucs/spectrogram.h"

namespace tessaro::demucs {
namespace {

using core::ComplexTensor4;
using core::FloatTensor2;
using core::FloatTensor3;
using core::FloatTensor4;
using core::FloatTensor5;
using core::LogLevel;

constexpr std::int64_t kSources = 4;
// Half of kFft. A 4096-point transform of real samples has 2049 distinct bins, so one of them has
// no place in the model's tensors.
constexpr std::int64_t kBins = 2048;
constexpr std::int64_t kFft = 4096;
constexpr std::int64_t kHop = 1024;
// A track whose deviation lies below this is silence: it is normalised by 1, not divided by ~0.
constexpr float kSilentDeviation = 1e-8f;
// Frames per read of the statistics passes.
constexpr std::int64_t kStatisticsPiece = 65536;

// The four texts separate the places a bad value can surface: the track as read, its statistics,
// one segment's network output, and the blended, denormalised result.
const char* const kNonFiniteInput = "Input audio holds NaN or infinite samples";
const char* const kTooLoudInput = "Input audio is too loud to separate: its level overflows 32-bit floats";
const char* const kNonFiniteOutput = "Model output holds NaN or infinite values";
const char* const kNonFiniteResult = "Separated audio holds NaN or infinite samples";

const core::StageTexts kPreprocessTexts{"Demucs preprocessing worker started", "Demucs preprocessing worker shutting down",
                                        "Pre-processing error: "};
const core::StageTexts kPostprocessTexts{"Demucs postprocessing worker started",
                                         "Demucs postprocessing worker shutting down", "Post-processing error: "};
// The five seconds decide only whether a timeout warning is logged; the join itself goes on until
// the thread ends.
const core::WorkerPairTexts kPairTexts{
    "Demucs threading initialized successfully",
    "Failed to initialize worker threads: ",
    {"Joining preprocessing thread...", "Preprocessing thread join timeout - thread may be stuck",
     "Preprocessing thread joined successfully", "Exception joining preprocessing thread:"},
    {"Joining postprocessing thread...", "Postprocessing thread join timeout - thread may be stuck",
     "Postprocessing thread joined successfully", "Exception joining postprocessing thread:"},
    std::chrono::seconds(5)};
// The size is compared before the new record is added, so the first warning comes with the 52nd
// record, when 51 are already queued.
const core::QueueSizeWarning kPreprocessWarning{50, "Preprocess queue too large:", "- possible threading issue"};
const core::QueueSizeWarning kPostprocessWarning{50, "Postprocess queue too large:", "- possible threading issue"};
// The wait behind these texts has the default limit of 30 seconds for one segment.
const core::ResultWaitTexts kPreprocessWait{"Preprocess future timeout for segment",
                                            "Preprocessing timeout - possible deadlock",
                                            "Preprocess future exception for segment"};
const core::ResultWaitTexts kPostprocessWait{"Postprocess future timeout for segment",
                                             "Postprocessing timeout - possible deadlock",
                                             "Postprocess future exception for segment"};

// Spectrogram frames of a segment: ceil(T / 1024) in single precision.
std::int64_t spectrogramFrames(std::int64_t segmentSamples) {
  // The factor is 1/1024, exact in binary. The default 343980 samples give 335.92, hence 336
  // frames; 344064 samples give exactly 336 and one more gives 337. Above 2^24 samples the
  // conversion to float can round the length first.
  return static_cast<std::int64_t>(std::ceil(static_cast<float>(segmentSamples) * 0.0009765625f));
}

// Uses the steady clock, so a change of the system time during a run cannot distort speeds or load
// times.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of audio handled per second of work: 441000 frames at 44100 Hz in 2 seconds give 5.0. An
// elapsed time of zero gives 0 instead of a division by zero.
float speedOf(std::int64_t frames, std::int64_t sampleRate, double elapsed) {
  return elapsed > 0.0 ? static_cast<float>(static_cast<double>(frames) / static_cast<double>(sampleRate) / elapsed)
                       : 0.0f;
}

// Turns a tensor's own size list into a TensorShape, so that it can be compared with an expected
// shape and formatted for a message.
template <typename Sizes>
core::TensorShape shapeOf(const Sizes& sizes) {
  return core::TensorShape(sizes.begin(), sizes.end());
}

// Throws on any difference in a dimension. checkedOutputs relies on this before it slices or
// copies by computed offsets.
void expectShape(const FloatTensor4& tensor, const core::TensorShape& expected, const char* what) {
  const core::TensorShape actual = shapeOf(tensor.sizes());
  if (actual != expected) {
    throw std::runtime_error(std::string("DemucsOnnx: ") + what + " output has shape " + core::formatShape(actual) +
                             ", expected " + core::formatShape(expected));
  }
}

// Runs one step of a segment, reporting its failures with the step's texts.
template <typename Step>
auto reportedStep(const char* badAllocation, const char* failure, Step step) {
  // std::bad_alloc derives from std::exception, so its handler has to come first. Both handlers
  // rethrow with a bare throw, which keeps the exception's type for the caller.
  try {
    return step();
  } catch (const std::bad_alloc& error) {
    TSO_STEM_LOG(LogLevel::ERROR, badAllocation, std::string(error.what()));
    throw;
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, failure, std::string(error.what()));
    throw;
  }
}

}  // namespace

// One run: the track's statistics, the geometry of its segments, and the window of sums the
// segments are blended into. The window spans one segment from the segment being added; the frames
// before the next segment's start are final once a segment is in, so they go to the sink and the
// window moves on, and a run holds a few segments whatever the track's length.
struct DemucsOnnx::PreparedTrack {
  // Not owned: the input must outlive the track, since segmentInput reads from it for each
  // segment.
  const core::TrackInput* input = nullptr;
  std::int64_t frames = 0;  // N
  std::int64_t pad = 0;     // P
  std::int64_t lead = 0;    // P - P/2: region frames before the track's first frame
  float mean = 0.0f;
  float deviation = 1.0f;  // the divisor of the normalisation
  std::int64_t regionLength = 0;  // R = N + lead
  std::int64_t stride = 0;        // H
  std::int64_t segments = 0;
  std::vector<float> weights;    // [S]
  FloatTensor3 window;           // [4, C, S]: sums of region frames windowStart to windowStart + S
  std::vector<float> weightSum;  // [S]
  std::int64_t windowStart = 0;

  // Segment frames that lie inside the region. With R = 1011025, S = 343980 and an offset of
  // 970023 this is 41002; the rest of that segment is zero fill. The offset must lie below R for a
  // positive result.
  std::int64_t validLength(std::int64_t offset, std::int64_t segmentLength) const {
    return std::min(regionLength - offset, segmentLength);
  }

  // Moves the window's start to `offset` (never back): sums it leaves behind were emitted.
  void moveWindowTo(std::int64_t offset) {
    // With the defaults S = 343980 and H = 323341, a step to the next segment keeps the last 20639
    // sums, the overlap, and zeroes the 323341 places after them.
    const std::int64_t length = window.size(2);
    const std::int64_t shift = offset - windowStart;
    if (shift <= 0) return;
    const std::int64_t kept = std::max<std::int64_t>(0, length - shift);
    const auto slide = [&](float* row) {
      // memmove, not memcpy: the two ranges overlap once the kept part is longer than the shift,
      // as with an overlap above one half.
      if (kept > 0) std::memmove(row, row + shift, static_cast<std::size_t>(kept) * sizeof(float));
      std::fill(row + kept, row + length, 0.0f);
    };
    // The sums and their weights must slide together, or emit would divide a frame by another
    // frame's weight.
    for (std::int64_t row = 0; row < window.size(0) * window.size(1); ++row) slide(window.data() + row * length);
    slide(weightSum.data());
    windowStart = offset;
  }

  // Adds one segment's weighted audio and records the weights used, so emit can divide them out
  // again. Offsets must not decrease between calls; the window is moved first, which makes index k
  // of the segment and of the window the same region frame.
  void accumulate(const FloatTensor4& sources, std::int64_t offset, std::int64_t valid) {
    moveWindowTo(offset);
    const std::int64_t channels = window.size(1);
    const std::int64_t length = sources.size(3);
    for (std::int64_t s = 0; s < kSources; ++s) {
      for (std::int64_t c = 0; c < channels; ++c) {
        const float* from = sources.data() + sources.offset(0, s, c, 0);
        float* to = window.data() + window.offset(s, c, 0);
        // The tensor may have been trimmed to its valid length, so the loop is bounded by its own
        // length as well.
        for (std::int64_t k = 0; k < valid && k < length; ++k) to[k] += weights[static_cast<std::size_t>(k)] * from[k];
      }
    }
    for (std::int64_t k = 0; k < valid; ++k) weightSum[static_cast<std::size_t>(k)] += weights[static_cast<std::size_t>(k)];
  }

  // After the segment at `offset` was added: its frames before the next segment's start (all of
  // them for the last segment) are final; divided by their weights, denormalised, and given to the
  // sink as track frames.
  void emit(std::int64_t offset, bool last, core::StemSink& sink) {
    // Frames from the next segment's start onwards still lack that segment's share, so they stay
    // in the window.
    const std::int64_t end = last ? regionLength : std::min(regionLength, offset + stride);
    // Clips away the padding before the track. With the defaults the first segment covers region
    // frames 0 to 323341 but emits from 11025, giving track frames 0 to 312316 (end excluded); the
    // second segment goes on at 312316.
    const std::int64_t first = std::max(offset, lead);
    const std::int64_t stop = std::min(end, lead + frames);
    if (stop <= first) return;
    const std::int64_t count = stop - first;
    for (std::int64_t s = 0; s < kSources; ++s) {
      for (std::int64_t c = 0; c < window.size(1); ++c) {
        // Indexing from the offset works because accumulate has just moved the window's start
        // there; emit must follow accumulate for the same segment.
        float* row = window.data() + window.offset(s, c, first - offset);
        const float* sums = weightSum.data() + (first - offset);
        for (std::int64_t j = 0; j < count; ++j) {
          float value = row[j];
          // Where the weights add up to almost nothing the sum is left as it is, since dividing
          // would blow up rounding noise or divide by zero.
          if (sums[j] > 1e-7f) value /= sums[j];
          // Overwrites the sums in place with finished samples. That is allowed because the next
          // accumulate moves the window past these frames.
          row[j] = value * deviation + mean;
        }
        // Checked row by row before the write, so a row with a bad value does not reach the sink;
        // rows and segments written earlier stay there.
        if (!core::allFinite(row, count)) throw std::runtime_error(kNonFiniteResult);
        sink.write(s, c, first - lead, count, row);
      }
    }
  }
};

// The parameters hide the members of the same name, hence this-> and the qualified device. The
// fields are set before loadModel, which logs them and starts workers that use them.
DemucsOnnx::DemucsOnnx(std::string modelPath, std::int64_t sampleRate, std::int64_t segmentSamples,
                       std::int64_t channels, bool enableThreading, std::string device)
    : OnnxModelBase(std::move(modelPath), enableThreading, false, device) {
  validateConfig(sampleRate, segmentSamples, channels);
  this->sampleRate = sampleRate;
  this->segmentSamples = segmentSamples;
  this->channels = channels;
  DemucsBase::device = std::move(device);
  loadModel();
}

// The workers run member functions through this, so they have to end before the members go. An
// exception leaving a destructor would end the process, so it is logged instead.
DemucsOnnx::~DemucsOnnx() {
  try {
    shutdownThreads();
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "Exception during DemucsOnnx destruction: ", std::string(error.what()));
  }
}

// Reads an atomic flag, so it can be called without inferenceMutex, even during a run.
bool DemucsOnnx::isModelLoaded() const { return sessionInitialized.load(); }

// Goes from session to validation to buffers and starts the workers last, so they find a prepared
// model. Any std::exception on the way is logged, the workers are stopped and the exception is
// rethrown, which makes the constructor fail.
void DemucsOnnx::loadModel() {
  const auto start = std::chrono::steady_clock::now();
  try {
    if (!std::filesystem::exists(paths::localPath(modelPath))) {
      throw std::runtime_error("Model file not found: " + modelPath);
    }
    initSessionFromFile(modelPath);
    if (!validateModelIO()) throw std::runtime_error("Model validation failed");
    prepareInferenceBuffers();
    if (threadingEnabled) initThreading();
    const double milliseconds = secondsSince(start) * 1000.0;
    TSO_STEM_LOG(LogLevel::INFO, "[+]", "DemucsOnnx", "model loaded successfully in", std::fixed,
                 std::setprecision(1), milliseconds, "ms");
    TSO_STEM_LOG(LogLevel::INFO, "DemucsOnnx configuration:");
    TSO_STEM_LOG(LogLevel::INFO, "  Threading:", threadingEnabled ? "enabled" : "disabled");
    TSO_STEM_LOG(LogLevel::INFO, "  Sample Rate:", sampleRate);
    TSO_STEM_LOG(LogLevel::INFO, "  Segment Samples:", segmentSamples);
    TSO_STEM_LOG(LogLevel::INFO, "  Channels:", channels);
  } catch (const std::exception& error) {
    core::logModelLoadFailure("DemucsOnnx", error.what());
    // Workers started before a later failure must not outlive the object that is not made.
    try {
      // A constructor that throws gets no destructor call, and destroying a joinable std::thread
      // ends the process. A failure here is swallowed so that the original one is rethrown below.
      shutdownThreads();
    } catch (...) {
    }
    throw;
  }
}

// Accepts a waveform input with an optional spectrogram input, and one combined output or two
// separate ones. checkedOutputs relies on the output limit: it treats any count other than one as
// two.
bool DemucsOnnx::validateModelIO() {
  if (inputNames.empty() || inputNames.size() > 2) {
    TSO_STEM_LOG(LogLevel::ERROR, "DemucsOnnx: Expected 1 or 2 inputs, got", static_cast<std::uint64_t>(inputNames.size()));
    return false;
  }
  if (outputNames.empty() || outputNames.size() > 2) {
    TSO_STEM_LOG(LogLevel::ERROR, "DemucsOnnx: Expected 1 or 2 outputs, got",
                 static_cast<std::uint64_t>(outputNames.size()));
    return false;
  }
  // A missing or empty shape passes; a known one must have three dimensions: batch, channels and
  // samples.
  if (!inputShapes.empty() && !inputShapes[0].empty() && inputShapes[0].size() != 3) {
    TSO_STEM_LOG(LogLevel::ERROR, "DemucsOnnx: Expected 3D input tensor, got",
                 static_cast<std::uint64_t>(inputShapes[0].size()), "dimensions");
    return false;
  }
  return true;
}

// Replaces the model's declared input shapes by those of the configured segment, whatever they
// were. With the defaults they become {1, 2, 343980} and {1, 4, 2048, 336}. An output shape is
// replaced only if it has a negative, that is dynamic, dimension.
void DemucsOnnx::setExpectedShapes() {
  const std::int64_t frames = spectrogramFrames(segmentSamples);
  if (!inputShapes.empty()) inputShapes[0] = {1, channels, segmentSamples};
  if (inputShapes.size() >= 2) inputShapes[1] = {1, 2 * channels, kBins, frames};
  const auto dynamic = [](const core::TensorShape& shape) {
    return std::any_of(shape.begin(), shape.end(), [](std::int64_t dimension) { return dimension < 0; });
  };
  if (!outputShapes.empty() && dynamic(outputShapes[0])) outputShapes[0] = {1, kSources, 2 * channels, kBins, frames};
  if (outputShapes.size() == 2 && dynamic(outputShapes[1])) outputShapes[1] = {1, kSources, channels, segmentSamples};
}

// The bodies capture this, so the object must stay in place while the workers run. Pairs already
// running are stopped first by startWorkerPair.
void DemucsOnnx::initThreading() {
  core::startWorkerPair(
      stopRequested, preprocessingThread, postprocessingThread, preprocessQueue, postprocessQueue,
      [this] { preprocessingWorker(); }, [this] { postprocessingWorker(); }, kPairTexts);
}

// Safe to repeat: once the stop flag is set, a further call returns at once. Records still queued
// are destroyed, which breaks their futures.
void DemucsOnnx::shutdownThreads() {
  core::stopWorkerPair(stopRequested, preprocessingThread, postprocessingThread, preprocessQueue, postprocessQueue,
                       kPairTexts);
}

void DemucsOnnx::preprocessingWorker() {
  core::runStageWorker(
      preprocessQueue, stopRequested,
      [this](PreprocessTask& task) {
        // The waveform is read first and moved into the result afterwards; swapping the two lines
        // would transform an emptied tensor. It travels along because the network reads the
        // segment's own samples as an input.
        const core::BlockPool::Scope scope(segmentBlocks);
        PreprocessedSegment prepared = preprocessSegment(task.waveform);
        prepared.waveform = std::move(task.waveform);
        return prepared;
      },
      kPreprocessTexts);
}

void DemucsOnnx::postprocessingWorker() {
  core::runStageWorker(
      postprocessQueue, stopRequested,
      [this](PostprocessTask& task) {
        const core::BlockPool::Scope scope(segmentBlocks);
        FloatTensor4 sources = postprocessSegment(task.spectrogram, std::move(task.spectral), task.time,
                                                  task.segmentLength, task.validLength);
        // With a blend step the audio is used up on this worker, and the empty tensor merely
        // reports completion. The result is set after blend returns, so a ready future means the
        // segment has been accumulated and emitted; an exception from blend arrives through the
        // same future.
        if (!task.blend) return sources;
        task.blend(sources);
        return FloatTensor4();
      },
      kPostprocessTexts);
}

// Drops the waiting records while the workers keep running. A record a worker has already taken is
// not affected, so processWithThreading still has to wait for it.
void DemucsOnnx::clearQueues() {
  core::clearQueue(preprocessQueue, "Demucs preprocess");
  core::clearQueue(postprocessQueue, "Demucs postprocess");
}

// Whole-tensor form: sizes the result as [4, channels, frames] and lets the streaming overload
// fill it through a sink.
core::FloatTensor3 DemucsOnnx::process(const FloatTensor2& input, ProgressCallback progress,
                                       const std::atomic<bool>* cancel) {
  FloatTensor3 sources({kSources, input.size(0), input.size(1)});
  core::TensorStemSink sink(sources);
  process(core::PlanarTrackInput(input), sink, std::move(progress), cancel);
  return sources;
}

void DemucsOnnx::process(const core::TrackInput& input, core::StemSink& output, ProgressCallback progress,
                         const std::atomic<bool>* cancel) {
  // Held for the whole run, so runs on one object follow one another. They share the session, the
  // run inputs, the buffers and both queues, and a CPU fall-back replaces some of these mid-run.
  std::lock_guard lock(inferenceMutex);
  if (!isModelLoaded()) throw std::runtime_error("Model not loaded");
  TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::process - starting validation");
  if (input.channels() != channels) {
    throw std::runtime_error("Input waveform must have " + std::to_string(channels) + " channels, got " +
                             std::to_string(input.channels()));
  }
  // An empty track would make the sample count zero, and prepareTrack divides by it.
  if (input.frames() == 0) throw std::runtime_error("Input waveform cannot be empty");
  const core::BlockPool::Run run(segmentBlocks);
  TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::process - validation complete, calling processWithOverlap");
  TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::processWithOverlap - threading_enabled:", threadingEnabled);
  if (threadingEnabled) {
    TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::processWithOverlap - calling threaded version");
    processWithThreading(input, output, std::move(progress), cancel);
  } else {
    TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::processWithOverlap - calling single-threaded version");
    processSingleThreaded(input, output, std::move(progress), cancel);
  }
  TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::process - processWithOverlap complete");
}

// Computes what stays fixed for the run: padding, mean, deviation, stride, segment count and
// weights. Overlap, padding and blending power are read here, so a value set later takes effect
// with the next run.
DemucsOnnx::PreparedTrack DemucsOnnx::prepareTrack(const core::TrackInput& input) const {
  PreparedTrack track;
  track.input = &input;
  const std::int64_t frames = input.frames();
  track.frames = frames;
  // With the defaults 44100 * 0.5 = 22050. The lead is then 22050 - 11025 = 11025; for an odd pad
  // it is the larger half, 5 giving 3.
  track.pad = static_cast<std::int32_t>(static_cast<float>(sampleRate) * edgePaddingSeconds);
  track.lead = track.pad - track.pad / 2;

  // Two passes in piece-sized reads, in the order of the planar samples, summed in single precision.
  std::vector<float> piece(static_cast<std::size_t>(std::min(frames, kStatisticsPiece)));
  // The samples are visited one channel after the other, and the running sum carries over from
  // piece to piece, so the piece size does not affect the rounding but the visiting order does.
  const auto forEachSample = [&](const auto& take) {
    for (std::int64_t c = 0; c < channels; ++c) {
      for (std::int64_t start = 0; start < frames; start += kStatisticsPiece) {
        const std::int64_t count = std::min(kStatisticsPiece, frames - start);
        input.read(c, start, count, piece.data());
        take(piece.data(), count);
      }
    }
  };
  // One mean and one deviation serve all channels together, which keeps their relative levels.
  // Samples 1 and 3 give mean 2 and deviation sqrt(2 / 2) = 1, as the divisor is the full count.
  const auto count = static_cast<float>(channels * frames);
  bool finite = true;
  float sum = 0.0f;
  forEachSample([&](const float* values, std::int64_t n) {
    finite = finite && core::allFinite(values, n);
    for (std::int64_t i = 0; i < n; ++i) sum += values[i];
  });
  // Tested before the sums are used, so that bad samples are told apart from finite ones whose
  // sums overflow, for which a separate text exists.
  if (!finite) throw std::runtime_error(kNonFiniteInput);
  track.mean = sum / count;
  float squares = 0.0f;
  forEachSample([&](const float* values, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
      const float difference = values[i] - track.mean;
      squares += difference * difference;
    }
  });
  // Squares overflow long before the samples do: a difference of 1e20 squares to 1e40, beyond the
  // float limit of about 3.4e38, and the deviation becomes infinite.
  const float deviation = std::sqrt(squares / count);
  // Finite samples whose sums overflow single precision would turn every stem into NaN.
  if (!std::isfinite(track.mean) || !std::isfinite(deviation)) throw std::runtime_error(kTooLoudInput);
  track.deviation = deviation < kSilentDeviation ? 1.0f : deviation;

  // Only the lead is added: there is no padding region after the track, whose last segment is
  // filled up with zeros instead.
  track.regionLength = frames + track.lead;
  // With the defaults 0.94 * 343980 = 323341.2, cut to 323341.
  track.stride = static_cast<std::int64_t>((1.0f - overlap) * static_cast<float>(segmentSamples));
  // The setters accept any value, so this is where an overlap of 1 or more is caught. A stride of
  // zero would divide by zero below and keep the segment loop from advancing.
  if (track.stride < 1) throw std::runtime_error("Segment overlap must leave a stride of at least one frame");
  // Division rounded up. A track of 1000000 frames has R = 1011025 and needs 4 segments, at
  // offsets 0, 323341, 646682 and 970023.
  track.segments = (track.regionLength + track.stride - 1) / track.stride;
  track.weights = makeSegmentWeights(segmentSamples, transitionPower);
  track.window = FloatTensor3::zeros({kSources, channels, segmentSamples});
  track.weightSum.assign(static_cast<std::size_t>(segmentSamples), 0.0f);
  return track;
}

// Builds the normalised segment on the calling thread, which is therefore the one that reads the
// input in both modes. Places outside the track keep the value zero, which stands for the track's
// mean after normalisation.
core::FloatTensor3 DemucsOnnx::segmentInput(const PreparedTrack& track, std::int64_t offset,
                                            std::int64_t validLength) const {
  // Region frame offset + k is track frame offset + k - lead; outside the track it is padding.
  FloatTensor3 segment = FloatTensor3::zeros({1, channels, segmentSamples});
  const std::int64_t first = std::max(offset, track.lead);
  const std::int64_t stop = std::min(offset + validLength, track.lead + track.frames);
  // A segment shorter than the lead can lie wholly before the track; it is then returned as zeros.
  if (stop <= first) return segment;
  for (std::int64_t c = 0; c < channels; ++c) {
    float* to = segment.data() + c * segmentSamples + (first - offset);
    // Reads straight into the segment and normalises in place. For offset 0 and a lead of 11025
    // the track's frame 0 lands at index 11025.
    track.input->read(c, first - track.lead, stop - first, to);
    for (std::int64_t k = 0; k < stop - first; ++k) to[k] = (to[k] - track.mean) / track.deviation;
  }
  return segment;
}

void DemucsOnnx::processSingleThreaded(const core::TrackInput& input, core::StemSink& output,
                                       ProgressCallback progress, const std::atomic<bool>* cancel) {
  PreparedTrack track = prepareTrack(input);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t done = 0;
  // Makes exactly track.segments rounds, because that count is R / H rounded up; the comparison in
  // emit's argument depends on it to recognise the last one.
  for (std::int64_t offset = 0; offset < track.regionLength; offset += track.stride) {
    // Looked at once per segment, so a running inference is finished first. Frames emitted before
    // the cancellation remain in the sink.
    if (cancel != nullptr && cancel->load()) throw core::CancelledError();
    const std::int64_t valid = track.validLength(offset, segmentSamples);
    const FloatTensor4 sources = processSegment(segmentInput(track, offset, valid), segmentSamples, valid);
    track.accumulate(sources, offset, valid);
    ++done;
    track.emit(offset, done == track.segments, output);
    if (progress) {
      progress(static_cast<float>(done) / static_cast<float>(track.segments),
               speedOf(offset + valid, sampleRate, secondsSince(start)));
    }
  }
  // The loop's speeds count region frames, lead included; this closing report counts the track's
  // own frames.
  if (progress) progress(1.0f, speedOf(track.frames, sampleRate, secondsSince(start)));
}

// Keeps three stages going at once: segments queued for the first worker, one in the network on
// this thread, and finished ones being blended by the second worker. The futures sit in segment
// order, so the front of each deque is the oldest segment.
void DemucsOnnx::processWithThreading(const core::TrackInput& input, core::StemSink& output,
                                      ProgressCallback progress, const std::atomic<bool>* cancel) {
  TSO_STEM_LOG(LogLevel::DEBUG, "DemucsOnnx::processWithThreading - starting, audio length:", input.frames());
  PreparedTrack track = prepareTrack(input);
  const auto start = std::chrono::steady_clock::now();

  std::deque<std::future<PreprocessedSegment>> preprocessed;  // segments queued, not yet inferred
  std::deque<std::future<FloatTensor4>> postprocessed;        // inferred, not yet blended
  std::int64_t queued = 0;
  std::int64_t added = 0;
  std::int64_t peak = 0;

  const auto queuePreprocessing = [&] {
    const std::int64_t offset = queued * track.stride;
    const std::int64_t valid = track.validLength(offset, segmentSamples);
    auto task = std::make_unique<PreprocessTask>();
    task->segmentIndex = queued;
    task->waveform = segmentInput(track, offset, valid);
    task->segmentLength = segmentSamples;
    task->validLength = valid;
    // The future has to be taken before the push, which gives the record away; the worker may
    // finish and destroy it at once.
    preprocessed.push_back(task->result.get_future());
    core::push(preprocessQueue, std::move(task), &kPreprocessWarning);
    ++queued;
    // Counts segments queued but not yet seen as blended, the one in the network included.
    peak = std::max(peak, queued - added);
  };
  const auto waitOldest = [&] {
    // The front future belongs to segment number `added`, since they are removed in order. Its
    // tensor is empty; the call matters for the wait and for rethrowing a failure of the worker.
    core::waitForResult(postprocessed.front(), added, kPostprocessWait);
    postprocessed.pop_front();
    ++added;
  };

  try {
    // Each round first tops up the preprocessing queue to at most kPreprocessAhead segments beyond
    // i, which bounds the memory in use, and then takes segment i through the network.
    for (std::int64_t i = 0; i < track.segments; ++i) {
      while (queued < track.segments && queued <= i + kPreprocessAhead) queuePreprocessing();
      if (cancel != nullptr && cancel->load()) throw core::CancelledError();

      PreprocessedSegment segment = core::waitForResult(preprocessed.front(), i, kPreprocessWait);
      preprocessed.pop_front();
      const std::int64_t offset = i * track.stride;
      const std::int64_t valid = track.validLength(offset, segmentSamples);
      // The network borrows the memory of these tensors, so the segment has to stay alive and
      // unmoved until this returns; its spectrogram is moved on only afterwards.
      SegmentOutputs outputs = runSegmentInference(segment.waveform, segment.modelSpectrogram);

      auto task = std::make_unique<PostprocessTask>();
      task->segmentIndex = i;
      task->spectrogram = std::move(segment.spectrogram);
      task->spectral = std::move(outputs.spectral);
      task->time = std::move(outputs.time);
      task->segmentLength = segmentSamples;
      task->validLength = valid;
      // Blended on the worker, in segment order, so the network's thread only runs the network.
      const bool last = i + 1 == track.segments;
      // Track and output are held by reference, so no blend may run after this function has left;
      // the catch block sees to that. The offsets are copied, as they change with each round. The
      // sink is thus written from the worker thread.
      task->blend = [&track, &output, offset, valid, last](const FloatTensor4& sources) {
        track.accumulate(sources, offset, valid);
        track.emit(offset, last, output);
      };
      postprocessed.push_back(task->result.get_future());
      core::push(postprocessQueue, std::move(task), &kPostprocessWarning);

      // Counts inferred segments, which may not be blended yet. The callback runs on the calling
      // thread, and an exception from it ends the run through the catch block.
      if (progress) {
        progress(static_cast<float>(i + 1) / static_cast<float>(track.segments),
                 speedOf(offset + valid, sampleRate, secondsSince(start)));
      }
      // The network waits only when too many segments are pending.
      while (!postprocessed.empty() &&
             (static_cast<std::int64_t>(postprocessed.size()) > kPostprocessPending ||
              postprocessed.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        // Blocks only above kPostprocessPending; otherwise it removes a future that is already
        // ready, which also brings a worker's failure to light early.
        waitOldest();
      }
    }
    while (!postprocessed.empty()) waitOldest();
  } catch (...) {
    // Nothing of a failed or cancelled run stays queued behind the next one, and a segment the
    // worker is still blending into this run's track ends before the track goes.
    clearQueues();
    // Clearing the queue broke the futures of waiting records, so those waits return at once and
    // just the record in progress takes time. A future whose get() threw is no longer valid and
    // must not be waited on. Preprocessing records own their waveform and do not touch the track,
    // so they need no wait.
    for (std::future<FloatTensor4>& pending : postprocessed) {
      if (pending.valid()) pending.wait();
    }
    peakSegmentsInFlight_.store(peak);
    throw;
  }
  peakSegmentsInFlight_.store(peak);

  if (progress) progress(1.0f, speedOf(track.frames, sampleRate, secondsSince(start)));
}

// Runs the three steps of a segment one after another on the calling thread, logging each failure
// under its step's name. The threaded path calls the same three functions from its stages.
core::FloatTensor4 DemucsOnnx::processSegment(const FloatTensor3& segment, std::int64_t segmentLength,
                                              std::int64_t validLength) {
  if (!isModelLoaded()) throw std::runtime_error("Model not loaded");
  PreprocessedSegment prepared = reportedStep("Bad allocation in preprocessSegment: ", "Exception in preprocessSegment: ",
                                              [&] { return preprocessSegment(segment); });
  SegmentOutputs outputs = reportedStep("Bad allocation in ONNX inference: ", "Exception in ONNX inference: ",
                                        [&] { return runSegmentInference(segment, prepared.modelSpectrogram); });
  return reportedStep("Bad allocation in postprocessSegment: ", "Exception in postprocessSegment: ", [&] {
    return postprocessSegment(prepared.spectrogram, std::move(outputs.spectral), outputs.time, segmentLength,
                              validLength);
  });
}

// Uses no state of the object, so it can run on the worker while another segment is in the
// network. The complex spectrogram is kept beside its packed form, which is what the model takes
// as [1, 2C, 2048, frames].
PreprocessedSegment DemucsOnnx::preprocessSegment(const FloatTensor3& segment) {
  PreprocessedSegment prepared;
  prepared.spectrogram = alignedSpectrogram(segment, kFft, kHop);
  prepared.modelSpectrogram = packChannelPairs(prepared.spectrogram);
  return prepared;
}

// Makes run inputs that borrow the tensors' memory, so both tensors must outlive the run. With the
// defaults the expected counts are 687960 samples and 2752512 spectrogram values.
void DemucsOnnx::fillInputs(const FloatTensor3& segment, const FloatTensor4& modelSpectrogram) {
  // The network reads the segment's own tensors: nothing is copied into buffers first.
  const auto over = [this](const auto& tensor, std::size_t index) {
    // The shape handed over comes from the buffer set, not from the tensor, so the element counts
    // must agree or the run would read beyond the tensor.
    if (static_cast<std::uint64_t>(tensor.count()) != buffers->inputSizes[index]) {
      throw std::runtime_error("Tensor size mismatch with pre-allocated buffer");
    }
    const core::TensorShape& shape = buffers->inputShapes[index];
    // CreateTensor takes a pointer to non-const data even for inputs; the run only reads them.
    return Ort::Value::CreateTensor<float>(buffers->memoryInfo, const_cast<float*>(tensor.data()),
                                           static_cast<std::size_t>(tensor.count()), shape.data(), shape.size());
  };
  runInputs.clear();
  runInputs.push_back(over(segment, 0));
  // A model with one input gets the waveform alone.
  if (inputNames.size() >= 2) runInputs.push_back(over(modelSpectrogram, 1));
}

std::vector<Ort::Value> DemucsOnnx::runSession() {
  // No output values are passed in, so the runtime allocates them and returns them in the order of
  // the output names, which checkedOutputs relies on.
  return session->Run(*runOptions, inputNamePtrs.data(), runInputs.data(), runInputs.size(), outputNamePtrs.data(),
                      outputNamePtrs.size());
}

void DemucsOnnx::allocateBuffers() {
  // Runs read the segments' tensors directly (fillInputs), so the set keeps shapes and counts only.
  auto set = std::make_unique<core::InferenceBuffers>();
  set->memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  set->inputShapes = inputShapes;
  set->outputShapes = outputShapes;
  for (const core::TensorShape& shape : inputShapes) set->inputSizes.push_back(core::shapeElementCount(shape));
  for (const core::TensorShape& shape : outputShapes) set->outputSizes.push_back(core::shapeElementCount(shape));
  // Installed once it is complete, so an exception above leaves the previous set in place.
  buffers = std::move(set);
}

// Tries once on the current device and at most once more on the CPU. Running out of memory is not
// retried, nor is an ONNX error outside DirectML or one not recognised as a DirectML error.
std::vector<Ort::Value> DemucsOnnx::runWithCpuRetry(const FloatTensor3& segment, const FloatTensor4& modelSpectrogram) {
  fillInputs(segment, modelSpectrogram);
  try {
    return runSession();
  } catch (const std::bad_alloc& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "Bad allocation during session->Run: ", std::string(error.what()));
    throw;
  } catch (const Ort::Exception& error) {
    handleOnnxError(error, "ONNX inference failed");
    if (deviceType != core::DeviceType::DirectML || !isDirectMLError(error.what())) throw;
    TSO_STEM_LOG(LogLevel::WARNING, "DirectML inference error detected. Falling back to CPU and retrying once.");
  }
  try {
    // Each base class has its own device text, so both are changed together, and before the
    // session is rebuilt. Nothing here sets them back: later segments stay on the CPU.
    OnnxModelBase::device = "cpu";
    DemucsBase::device = "cpu";
    // Only the session and its buffers are rebuilt: the workers and their queued segments go on.
    reinitializeSession(WorkerRestart::KeepRunning);
    // The rebuilt session comes with new buffers, so the input values are made again with their
    // memory info and shapes.
    fillInputs(segment, modelSpectrogram);
    std::vector<Ort::Value> outputs = runSession();
    TSO_STEM_LOG(LogLevel::INFO, "Retry on CPU succeeded after DirectML failure.");
    return outputs;
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "Fallback to CPU also failed: ", std::string(error.what()));
    throw;
  }
}

SegmentOutputs DemucsOnnx::runSegmentInference(const FloatTensor3& segment, const FloatTensor4& modelSpectrogram) {
  std::vector<Ort::Value> outputs = runWithCpuRetry(segment, modelSpectrogram);
  return checkedOutputs(outputs);
}

// Brings both model layouts to one form: spectra as [1, 8C, 2048, frames] and waveforms as [1, 4,
// C, S]. Shapes are checked here, so the later steps can index without checking again.
SegmentOutputs DemucsOnnx::checkedOutputs(std::vector<Ort::Value>& outputs) {
  const std::int64_t frames = spectrogramFrames(segmentSamples);
  const core::TensorShape spectralShape{1, kSources * 2 * channels, kBins, frames};
  const core::TensorShape timeShape{1, kSources, channels, segmentSamples};
  const auto convert = [this](Ort::Value& value, const char* badAllocation) {
    try {
      return outputToTensor4(std::move(value));
    } catch (const std::bad_alloc& error) {
      TSO_STEM_LOG(LogLevel::ERROR, badAllocation, std::string(error.what()));
      throw;
    }
  };

  SegmentOutputs result;
  if (outputs.size() == 1) {
    const FloatTensor4 combined = convert(outputs[0], "Bad allocation converting combined output: ");
    // For two channels and 336 frames this is {1, 32, 2048, 336}; the first 16 of the 32 planes
    // are the spectra.
    expectShape(combined, {1, 2 * kSources * 2 * channels, kBins, frames}, "combined");
    const std::int64_t half = combined.size(1) / 2;
    result.spectral = core::sliceTensor(combined, {0, 0, 0, 0}, {1, half, kBins, frames});
    // The waveforms lead the second half; the rest of it is padding.
    result.time = FloatTensor4({1, kSources, channels, segmentSamples});
    // The waveforms start 16 * 2048 * 336 = 11010048 floats in. They need 4 * 2 * 343980 = 2751840
    // floats, well within the second half, which is as large as the first.
    std::memcpy(result.time.data(), combined.data() + half * kBins * frames, result.time.bytes());
  } else {
    result.spectral = convert(outputs[0], "Bad allocation converting out_x: ");
    result.time = convert(outputs[1], "Bad allocation converting out_xt: ");
    expectShape(result.spectral, spectralShape, "spectral");
    expectShape(result.time, timeShape, "time");
  }
  return result;
}

// A five-dimensional {1, 4, 4, 2048, 336} becomes {1, 16, 2048, 336}. Any other rank is refused.
core::FloatTensor4 DemucsOnnx::outputToTensor4(Ort::Value&& value) {
  const std::size_t rank = value.GetTensorTypeAndShapeInfo().GetDimensionsCount();
  if (rank == 4) return core::valueToTensor<4>(std::move(value));
  if (rank == 5) {
    // Axes 1 and 2 merged over the same elements in the same order: the block is kept, not copied.
    FloatTensor5 five = core::valueToTensor<5>(std::move(value));
    // Copied before `five` is moved from, because the new shape is computed from it.
    const FloatTensor5::Sizes sizes = five.sizes();
    return std::move(five).reshaped<4>({sizes[0], sizes[1] * sizes[2], sizes[3], sizes[4]});
  }
  throw std::runtime_error("Expected 4D or 5D output tensor, got " + std::to_string(rank) + "D");
}

// Turns the spectra back into audio, adds the network's waveforms sample by sample and cuts the
// result to the valid length. It changes no member, so it can run on the worker during an
// inference.
core::FloatTensor4 DemucsOnnx::postprocessSegment(const ComplexTensor4& spectrogram, FloatTensor4 spectral,
                                                  const FloatTensor4& time, std::int64_t segmentLength,
                                                  std::int64_t validLength) {
  const std::int64_t batch = spectral.size(0), bins = spectral.size(2), frames = spectral.size(3);
  // Undoes the merge of axes: {1, 16, 2048, 336} becomes {1, 4, 4, 2048, 336}, one group of
  // channel pairs per source.
  const FloatTensor5 pairs = std::move(spectral).reshaped<5>({batch, kSources, 2 * channels, bins, frames});
  // The sources' spectra are the network's channel pairs, so the mixture's spectrogram is not read.
  static_cast<void>(spectrogram);
  FloatTensor4 audio = alignedInverseOfChannelPairs(pairs, segmentLength, 0, kHop);
  // The sum below walks both tensors with one index, so their element counts must be equal.
  if (time.count() != audio.count()) {
    throw std::runtime_error("DemucsOnnx: time output has shape " + core::formatShape(shapeOf(time.sizes())) +
                             ", expected " + core::formatShape(shapeOf(audio.sizes())));
  }
  for (std::int64_t i = 0; i < audio.count(); ++i) audio.data()[i] += time.data()[i];
  // NaN or infinity anywhere in either branch reaches these sums.
  if (!core::allFinite(audio.data(), audio.count())) throw std::runtime_error(kNonFiniteOutput);
  // Applies to segments that run past the region's end, where the tail is zero fill. The finite
  // check above has covered that tail too, so a bad value there still fails the segment.
  if (validLength < audio.size(3)) {
    return core::sliceTensor(audio, {0, 0, 0, 0}, {audio.size(0), audio.size(1), audio.size(2), validLength});
  }
  return audio;
}

}  // namespace tessaro::demucs
