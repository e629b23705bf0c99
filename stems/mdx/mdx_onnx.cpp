/*
 * Loads the network and drives a separation around it. A run first scans the whole input, then
 * takes it chunk by chunk: the chunk's spectrum becomes the network input, the session runs on it,
 * and the output is turned into two stems that a ChunkBlender passes to the sink in chunk order.
 * One mutex admits a single run at a time, and a second one guards the session and the input
 * tensor it reads. If the session fails on DirectML, it is rebuilt for the CPU and the same chunk
 * is run again.
 */
#include "stems/mdx/mdx_onnx.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/long-paths/local_file.h"
#include "stems/core/audio_io/planar_track_input.h"
#include "stems/core/audio_io/tensor_stem_sink.h"
#include "stems/core/cancelled_error.h"
#include "stems/core/logger.h"
#include "stems/core/onnx/model_load_failure.h"
#include "stems/core/tensors/tensor_helpers.h"
#include "stems/core/tensors/tensor_shape.h"
#include "stems/mdx/chunk_blender.h"

namespace tessaro::mdx {
namespace {

using core::FloatTensor2;
using core::FloatTensor3;
using core::LogLevel;

constexpr std::int64_t kPlanes = 4;

const char* const kNonFiniteInput = "Input audio holds NaN or infinite samples";
const char* const kTooLoudInput = "Input audio is too loud to separate: its level overflows 32-bit floats";

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

// The parameters hide the members of the same names and two of them are moved from, so later uses
// go through `this`. `config` is declared before `chunkSize` and is therefore ready when the
// default is computed: (256 - 1) x 1024 = 261120 for MDX_VOCALS. Virtual calls made during loading
// reach this class's versions, not those of a class derived from it.
MDXOnnx::MDXOnnx(std::string modelPath, MDXConfig config, std::int64_t sampleRate, std::int64_t chunkSize,
                 bool enableThreading, std::string device)
    : OnnxModelBase(std::move(modelPath), enableThreading, true, std::move(device)),
      config(std::move(config)),
      sampleRate(sampleRate),
      chunkSize(chunkSize != 0 ? chunkSize : (this->config.dim_t - 1) * this->config.hop_length) {
  loadAndConfigure(this->modelPath);
}

// The workers use this object's members, so they are stopped before those are destroyed. An
// exception that left the destructor would end the program, so it is logged instead.
MDXOnnx::~MDXOnnx() {
  try {
    shutdownThreads();
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "Exception during MDXOnnx destruction:", std::string(error.what()));
  }
}

void MDXOnnx::loadAndConfigure(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  try {
    if (!std::filesystem::exists(paths::localPath(path))) throw std::runtime_error("Model file not found: " + path);
    // Set before the session is loaded, so that an unusable chunk size fails before that work.
    // gridLength and chunkCount divide by chunkSize - overlap: with n_fft 7680, a chunk size of
    // 7680 would make that zero. Negative sizes are refused here too, since the constructor
    // replaces only 0.
    overlap = config.n_fft;
    trim = config.n_fft / 2;
    // A chunk grid needs a positive step between chunks.
    if (chunkSize <= overlap) {
      throw std::runtime_error("MDX chunk size " + std::to_string(chunkSize) + " must exceed the overlap " +
                               std::to_string(overlap));
    }
    TSO_STEM_LOG(LogLevel::DEBUG, "MDX configuration - n_fft:", config.n_fft, "hop_length:", config.hop_length);
    TSO_STEM_LOG(LogLevel::DEBUG, "MDX dimensions - freq:", config.dim_f, "time:", config.dim_t,
                 "compensate:", config.compensate);
    TSO_STEM_LOG(LogLevel::DEBUG, "MDX processing - chunk_size:", chunkSize, "overlap:", overlap, "trim:", trim);
    // The order matters: validation reads the names and shapes of the loaded session, the buffers
    // follow once it has passed, and the workers start last, when there is a complete model for
    // them to work with.
    initSessionFromFile(path);
    if (!validateModelIO()) throw std::runtime_error("Model validation failed");
    prepareInferenceBuffers();
    if (threadingEnabled) initThreading();
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    TSO_STEM_LOG(LogLevel::INFO, "[+]", "MDXOnnx", "model loaded successfully in", oneDecimal(milliseconds), "ms");
    TSO_STEM_LOG(LogLevel::INFO, "MDXOnnx configuration:");
    TSO_STEM_LOG(LogLevel::INFO, "  Model:", config.name, "(Primary stem:", config.primary_stem + ")");
    TSO_STEM_LOG(LogLevel::INFO, "  Threading:", threadingEnabled ? "enabled" : "disabled");
    TSO_STEM_LOG(LogLevel::INFO, "  Sample Rate:", sampleRate);
    TSO_STEM_LOG(LogLevel::INFO, "  Chunk Size:", chunkSize);
  } catch (const std::exception& error) {
    core::logModelLoadFailure("MDXOnnx", error.what());
    // Workers started before a later failure must not outlive the object that is not made.
    try {
      // The destructor does not run for an object whose constructor throws, so this is the
      // workers' only shutdown on that path. A second error is dropped here so that the rethrow
      // below still carries the load failure.
      shutdownThreads();
    } catch (...) {
    }
    throw;
  }
}

bool MDXOnnx::validateModelIO() {
  if (inputNames.size() != 1) {
    TSO_STEM_LOG(LogLevel::ERROR, "MDXOnnx: Expected 1 input, got", static_cast<std::uint64_t>(inputNames.size()));
    return false;
  }
  if (outputNames.size() != 1) {
    TSO_STEM_LOG(LogLevel::ERROR, "MDXOnnx: Expected 1 output, got", static_cast<std::uint64_t>(outputNames.size()));
    return false;
  }
  // Only the number of dimensions is checked, and only where the model states a shape. The extents
  // are not compared; setExpectedShapes puts the configured ones in their place.
  if (!inputShapes.empty() && !inputShapes[0].empty() && inputShapes[0].size() != 4) {
    TSO_STEM_LOG(LogLevel::ERROR, "MDXOnnx: Expected 4D input tensor, got",
                 static_cast<std::uint64_t>(inputShapes[0].size()), "dimensions");
    return false;
  }
  return true;
}

// Replaces the model's own shapes, which may leave dimensions open, with the configured ones: [1,
// 4, 3072, 256] for MDX_VOCALS.
void MDXOnnx::setExpectedShapes() {
  const core::TensorShape shape{1, kPlanes, config.dim_f, config.dim_t};
  if (!inputShapes.empty()) inputShapes[0] = shape;
  if (!outputShapes.empty()) outputShapes[0] = shape;
  TSO_STEM_LOG(LogLevel::DEBUG, "MDX expected shapes: [1,4,", config.dim_f, ",", config.dim_t, "]");
}

void MDXOnnx::prepareInferenceBuffers() {
  setExpectedShapes();
  // Runs read the chunk's own network input (runInference), so the set keeps the shape and count only.
  auto created = std::make_unique<core::InferenceBuffers>();
  const core::TensorShape shape{1, kPlanes, config.dim_f, config.dim_t};
  // The limit runInference holds each input against: 4 x 3072 x 256 = 3145728 floats for
  // MDX_VOCALS.
  const std::uint64_t count = core::shapeElementCount(shape);
  // Describes the memory the input tensors lie in. They are ordinary CPU memory whichever device
  // runs the network.
  created->memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  created->inputShapes = {shape};
  created->outputShapes = {shape};
  created->inputSizes = {count};
  created->outputSizes = {count};
  // Put in place only when complete, so an exception above leaves the former buffers as they were.
  buffers = std::move(created);
}

core::FloatTensor3 MDXOnnx::process(const FloatTensor2& audio, ProgressCallback progress,
                                    const std::atomic<bool>* cancel) {
  FloatTensor3 stems({2, audio.size(0), audio.size(1)});
  core::TensorStemSink sink(stems);
  process(core::PlanarTrackInput(audio), sink, std::move(progress), cancel);
  return stems;
}

void MDXOnnx::process(const core::TrackInput& audio, core::StemSink& output, ProgressCallback progress,
                      const std::atomic<bool>* cancel) {
  std::lock_guard lock(processMutex);
  if (!isModelLoaded()) throw std::runtime_error("MDX model not loaded");
  if (audio.channels() != 2) {
    throw std::runtime_error("MDX expects stereo input (2 channels), got " + std::to_string(audio.channels()));
  }
  if (audio.frames() == 0) throw std::runtime_error("Empty audio input");
  // Reads the whole input once before the chunks read it again, so a TrackInput must be able to go
  // back to earlier frames. A bad sample near the end thus stops the run before the sink has
  // received anything.
  checkInput(audio);
  const ProgressCallback ownProgress = std::move(progress);
  // Lasts for the whole run and must keep its name: an unnamed object would be destroyed at the
  // end of this statement.
  const core::BlockPool::Run run(chunkBlocks);
  if (threadingEnabled) {
    processThreaded(audio, output, ownProgress, cancel);
  } else {
    processSingleThreaded(audio, output, ownProgress, cancel);
  }
}

// Works in pieces so that memory stays bounded for long signals: 100000 frames are read as 65536
// and then 34464 for each channel.
void MDXOnnx::checkInput(const core::TrackInput& audio) {
  constexpr std::int64_t kPiece = 65536;
  std::vector<float> piece(static_cast<std::size_t>(std::min(audio.frames(), kPiece)));
  for (std::int64_t c = 0; c < audio.channels(); ++c) {
    for (std::int64_t start = 0; start < audio.frames(); start += kPiece) {
      const std::int64_t count = std::min(kPiece, audio.frames() - start);
      audio.read(c, start, count, piece.data());
      if (!core::allFinite(piece.data(), count)) throw std::runtime_error(kNonFiniteInput);
    }
  }
}

void MDXOnnx::reportProgress(const ProgressCallback& progress, std::int64_t chunk, std::int64_t chunks,
                             std::int64_t frames, std::chrono::steady_clock::time_point start) const {
  if (!progress) return;
  // Reports about ten times in a long run and after each chunk when there are fewer than 20. With
  // 25 chunks `every` is 2, so chunks 0, 2, 4 and so on up to 24 report; the last chunk reports
  // even when it is not a multiple.
  const std::int64_t every = std::max<std::int64_t>(1, chunks / 10);
  if (chunk % every != 0 && chunk != chunks - 1) return;
  const float fraction = static_cast<float>(chunk + 1) / static_cast<float>(chunks);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const float elapsed = static_cast<float>(milliseconds) / 1000.0f;
  const float seconds = static_cast<float>(frames) / static_cast<float>(sampleRate);
  // Speed is the audio finished so far over the time spent: half of 200 seconds in 5 seconds gives
  // 20. Time is counted in whole milliseconds, so a report within the first one gives 0 instead of
  // dividing by zero.
  progress(fraction, elapsed > 0.0f ? seconds * fraction / elapsed : 0.0f);
}

// Sent after the loop. The last chunk has already reported 1.0, so a callback must accept that
// value twice.
void MDXOnnx::reportFinalProgress(const ProgressCallback& progress, std::int64_t frames,
                                  std::chrono::steady_clock::time_point start) const {
  if (!progress) return;
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const float elapsed = static_cast<float>(milliseconds) / 1000.0f;
  const float seconds = static_cast<float>(frames) / static_cast<float>(sampleRate);
  progress(1.0f, elapsed > 0.0f ? seconds / elapsed : 0.0f);
}

// The spectrum is kept beside the network input because finishChunk takes its frame count from it.
PreparedChunk MDXOnnx::prepareChunk(const FloatTensor2& chunk) const {
  PreparedChunk prepared;
  prepared.spectrum = chunkSpectrum(chunk);
  prepared.modelInput = buildModelInput(prepared.spectrum);
  // Finite samples whose transform overflows single precision would turn the stems into NaN.
  if (!core::allFinite(prepared.modelInput.data(), prepared.modelInput.count())) throw std::runtime_error(kTooLoudInput);
  return prepared;
}

core::FloatTensor3 MDXOnnx::processChunk(const FloatTensor2& chunk) {
  const PreparedChunk prepared = prepareChunk(chunk);
  const FloatTensor3 output = runInference(prepared.modelInput);
  // The untouched chunk is passed along because the remainder is computed from it.
  return finishChunk(prepared.spectrum, output, chunk, chunk.size(1));
}

void MDXOnnx::processSingleThreaded(const core::TrackInput& audio, core::StemSink& output,
                                    const ProgressCallback& progress, const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t length = audio.frames();
  const std::int64_t count = chunkCount(length);
  TSO_STEM_LOG(LogLevel::INFO, "Processing", count, "chunks for MDX separation (single-threaded)");
  ChunkBlender blender(chunkSize, overlap, count, length);
  for (std::int64_t k = 0; k < count; ++k) {
    // Looked at between chunks only, so a chunk under way is finished first. Frames already handed
    // to the sink stay there.
    if (cancel != nullptr && cancel->load()) throw core::CancelledError();
    blender.add(k, processChunk(readChunk(audio, k)), output);
    reportProgress(progress, k, count, length, start);
  }
  reportFinalProgress(progress, length, start);
}

// Points runInput at memory it does not own, so that memory must stay alive until the session has
// run. runInference has already refused inputs larger than the network's.
void MDXOnnx::fillInput(const FloatTensor3& input) {
  const core::TensorShape& shape = buffers->inputShapes[0];
  const std::uint64_t count = buffers->inputSizes[0];
  if (static_cast<std::uint64_t>(input.count()) == count) {
    // The network reads the chunk's own tensor: nothing is copied first.
    runInput = Ort::Value::CreateTensor<float>(buffers->memoryInfo, const_cast<float*>(input.data()),
                                               static_cast<std::size_t>(count), shape.data(), shape.size());
    return;
  }
  // A smaller input fills the front of a zero tensor of the network's extent.
  paddedInput = FloatTensor3::zeros({kPlanes, config.dim_f, config.dim_t});
  std::memcpy(paddedInput.data(), input.data(), input.bytes());
  runInput = Ort::Value::CreateTensor<float>(buffers->memoryInfo, paddedInput.data(), static_cast<std::size_t>(count),
                                             shape.data(), shape.size());
}

// Needs fillInput to have run just before, under the same hold of inferenceMutex, as runInput is
// shared by all runs.
std::vector<Ort::Value> MDXOnnx::runSession() {
  return session->Run(*runOptions, inputNamePtrs.data(), &runInput, 1, outputNamePtrs.data(), outputNamePtrs.size());
}

// Takes the outputs by non-const reference because the exact-size case moves the first one out.
core::FloatTensor3 MDXOnnx::outputOf(std::vector<Ort::Value>& outputs) const {
  const core::TensorShape expected{1, kPlanes, config.dim_f, config.dim_t};
  if (outputs.empty() || !outputs[0].IsTensor()) throw std::runtime_error("MDX network gave no output tensor");
  const Ort::TensorTypeAndShapeInfo info = outputs[0].GetTensorTypeAndShapeInfo();
  const core::TensorShape shape = info.GetShape();
  const bool batched = shape.size() == 4 && shape[0] == 1;
  // What the chunk's post-processing reads: four planes of at least dim_f bins and dim_t frames.
  const bool fits = (batched || shape.size() == 3) && info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT &&
                    shape[batched ? 1 : 0] == kPlanes && shape[batched ? 2 : 1] >= config.dim_f &&
                    shape[batched ? 3 : 2] >= config.dim_t;
  if (!fits) {
    throw std::runtime_error("MDX output has shape " + core::formatShape(shape) + ", expected " +
                             core::formatShape(expected));
  }
  const std::size_t first = batched ? 1 : 0;
  const std::int64_t bins = shape[first + 1], frames = shape[first + 2];
  if (bins == config.dim_f && frames == config.dim_t) {
    // The contract's own extent: the tensor keeps the output's elements, no copy.
    if (!batched) return core::valueToTensor<3>(std::move(outputs[0]));
    return core::valueToTensor<4>(std::move(outputs[0])).reshaped<3>({kPlanes, bins, frames});
  }
  // Only what is read is kept: a network that gives more than its contract costs no more here.
  FloatTensor3 result({kPlanes, config.dim_f, config.dim_t});
  const float* from = outputs[0].GetTensorData<float>();
  for (std::int64_t p = 0; p < kPlanes; ++p) {
    for (std::int64_t b = 0; b < config.dim_f; ++b) {
      // The source is stepped by the output's own extent, not the configured one. For an output of
      // [4, 3073, 260], plane 1 and bin 2 start at (3073 + 2) x 260 = 799500, and 256 of the 260
      // frames are copied.
      std::memcpy(result.data() + result.offset(p, b, 0), from + (p * bins + b) * frames,
                  static_cast<std::size_t>(config.dim_t) * sizeof(float));
    }
  }
  return result;
}

core::FloatTensor3 MDXOnnx::runInference(const FloatTensor3& input) {
  std::lock_guard lock(inferenceMutex);
  const std::uint64_t need = static_cast<std::uint64_t>(input.count());
  // Without buffers the limit is 0, so any non-empty input is refused before the session is
  // touched.
  const std::uint64_t have = buffers ? buffers->inputSizes[0] : 0;
  if (have < need) {
    TSO_STEM_LOG(LogLevel::ERROR, "MDX inference buffer overflow: need", need, "but have", have);
    TSO_STEM_LOG(LogLevel::ERROR, "Input dims:", input.size(0), "x", input.size(1), "x", input.size(2));
    TSO_STEM_LOG(LogLevel::ERROR, "Expected:", std::to_string(kPlanes) + "x" + std::to_string(config.dim_f) + "x" +
                                                   std::to_string(config.dim_t));
    throw std::runtime_error("MDX inference buffer size mismatch");
  }
  try {
    fillInput(input);
    std::vector<Ort::Value> outputs = runSession();
    return outputOf(outputs);
  } catch (const Ort::Exception& error) {
    handleOnnxError(error, "MDX ONNX inference failed");
    if (deviceType != core::DeviceType::DirectML || !isDirectMLError(error.what())) throw;
    TSO_STEM_LOG(LogLevel::WARNING, "DirectML inference error detected for MDX. Falling back to CPU and retrying once.");
  }
  try {
    // Stays in force after this call, so the chunks that follow run on the CPU as well.
    device = "cpu";
    // Only the session and its buffers are rebuilt: the workers and their queued chunks go on.
    reinitializeSession(WorkerRestart::KeepRunning);
    // The input tensor is made anew because it is built from the buffers, which have just been
    // replaced. The chunk's values are still intact, as the failed run only read them.
    fillInput(input);
    std::vector<Ort::Value> outputs = runSession();
    TSO_STEM_LOG(LogLevel::INFO, "MDX retry on CPU succeeded after DirectML failure.");
    return outputOf(outputs);
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "MDX fallback to CPU also failed:", std::string(error.what()));
    // There is no third attempt: whatever fails here, a refused output shape included, ends the
    // call.
    throw;
  }
}

}  // namespace tessaro::mdx
