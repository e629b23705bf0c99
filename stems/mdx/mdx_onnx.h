#pragma once
// The MDX separation model: one network that estimates one stem (vocals or instrumental) of a stereo
// mix from its spectrogram, run on ONNX Runtime through the model base. A signal is padded to a grid
// of overlapping chunks; each chunk is transformed, its lowest bins go through the network, the
// estimate is transformed back and scaled, and the remainder is the chunk minus it. The chunk results
// are blended by linear cross-fades over their overlaps. `process` gives [2, 2, L]: the primary
// stem, then the remainder. The signal is read chunk by chunk and the stems are written as the
// chunks finish, so a run holds a few chunks whatever the signal's length.
//
// With threading enabled the model keeps two workers: one computes the spectra and network inputs of
// the next chunks, the other finishes the previous ones, while the calling thread runs the network.
// Chunks are handed to the first worker at most kPreprocessAhead ahead of the network, and the
// second blends the finished ones in chunk order, so a run holds only a few chunks' spectra at a
// time, and a chunk's large tensors are those of a chunk a few before it, reused.
//
// The network contract: one input [1, 4, dim_f, dim_t] (real and imaginary parts of both channels)
// and one output of the same extent, [1, 4, f, t] or [4, f, t] with f >= dim_f and t >= dim_t.
// Outputs of other shapes are refused.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stems/core/audio_io/stem_sink.h"
#include "stems/core/audio_io/track_input.h"
#include "stems/core/onnx/onnx_model_base.h"
#include "stems/core/tensors/block_pool.h"
#include "stems/core/work_queue.h"
#include "stems/mdx/mdx_config.h"
#include "stems/mdx/pipeline_items.h"

namespace tessaro::mdx {

class MDXOnnx : public core::OnnxModelBase {
 public:
  // Takes (progress from 0 to 1, speed in seconds of audio per second of work).
  using ProgressCallback = std::function<void(float progress, float speed)>;

  // Items a producer may find waiting in a queue and still add one; chunks submitted ahead of the
  // one the network runs (one keeps the network busy; more would only hold memory); finished chunks
  // whose post-processing may be pending before the network waits for them.
  static constexpr std::size_t kQueueBound = 8;
  static constexpr std::int64_t kPreprocessAhead = 2;
  static constexpr std::int64_t kPostprocessPending = 2;

  // A chunk size of 0 means (dim_t - 1) x hop_length. Loads the network on the device the text
  // selects and, with threading, starts the two workers. Throws what the load throws; then no
  // model exists.
  MDXOnnx(std::string modelPath, MDXConfig config, std::int64_t sampleRate, std::int64_t chunkSize,
          bool enableThreading, std::string device);
  ~MDXOnnx() override;

  // Separates a stereo signal [2, L] into [2, 2, L], reading the input and handing finished frames
  // to the sink chunk by chunk. One call at a time per model. Throws std::runtime_error for a model
  // that is not loaded, another channel count or an empty signal, for input with NaN or infinite
  // samples, for a spectrum that overflows, for network outputs or results with NaN or infinite
  // values; core::CancelledError when *cancel is found set; and what the chunk steps, the input and
  // the sink throw.
  void process(const core::TrackInput& audio, core::StemSink& output, ProgressCallback progress,
               const std::atomic<bool>* cancel);
  // The same into a tensor of its own.
  core::FloatTensor3 process(const core::FloatTensor2& audio, ProgressCallback progress,
                             const std::atomic<bool>* cancel);
  void processSingleThreaded(const core::TrackInput& audio, core::StemSink& output, const ProgressCallback& progress,
                             const std::atomic<bool>* cancel);
  void processThreaded(const core::TrackInput& audio, core::StemSink& output, const ProgressCallback& progress,
                       const std::atomic<bool>* cancel);

  // The network on one input [d0, d1, d2] (read where it is; a smaller one is zero-extended): its
  // output [4, dim_f, dim_t]. A DirectML failure rebuilds the session for the CPU once and retries.
  core::FloatTensor3 runInference(const core::FloatTensor3& input);

  // The chunk signal chain; none keeps state between calls.
  std::pair<core::FloatTensor2, std::int64_t> padToChunkGrid(const core::FloatTensor2& signal) const;
  // Frames of the chunk grid over a signal of `length` frames, and the number of its chunks.
  std::int64_t gridLength(std::int64_t length) const;
  std::int64_t chunkCount(std::int64_t length) const;
  std::vector<core::FloatTensor2> splitIntoChunks(const core::FloatTensor2& padded) const;
  // Chunk `index` [2, chunk_size] of the signal on its grid: zeros past the signal's end.
  core::FloatTensor2 readChunk(const core::TrackInput& audio, std::int64_t index) const;
  core::ComplexTensor3 chunkSpectrum(const core::FloatTensor2& chunk) const;
  core::FloatTensor3 buildModelInput(const core::ComplexTensor3& spectrum) const;
  core::ComplexTensor3 spectrumFromOutput(const core::FloatTensor3& output, std::int64_t frames) const;
  core::FloatTensor2 reconstructChunk(const core::ComplexTensor3& spectrum, std::int64_t length) const;
  core::FloatTensor3 finishChunk(const core::ComplexTensor3& spectrum, const core::FloatTensor3& output,
                                 const core::FloatTensor2& chunk, std::int64_t length) const;
  core::FloatTensor3 combineChunks(const std::vector<core::FloatTensor3>& results, std::int64_t length) const;

  void initThreading() override;
  void shutdownThreads() override;

  const MDXConfig& getConfig() const { return config; }
  std::int64_t getChunkSize() const { return chunkSize; }
  std::int64_t getOverlap() const { return overlap; }
  std::int64_t getSampleRate() const { return sampleRate; }
  bool isModelLoaded() const { return sessionInitialized.load(); }
  const std::string& getDevice() const { return device; }
  // The most chunks one threaded run held between their submission and their collection (zero
  // before the first threaded run).
  std::int64_t peakChunksInFlight() const { return peakChunksInFlight_.load(); }

 protected:
  bool validateModelIO() override;
  void setExpectedShapes() override;
  void prepareInferenceBuffers() override;
  // One run of the session over the input fillInput made; ONNX Runtime allocates the output.
  virtual std::vector<Ort::Value> runSession();

  core::WorkQueue<PreprocessItem> preprocessQueue;
  core::WorkQueue<PostprocessItem> postprocessQueue;

 private:
  void loadAndConfigure(const std::string& path);
  core::FloatTensor3 processChunk(const core::FloatTensor2& chunk);
  // A chunk's spectrum and network input; std::runtime_error when the spectrum overflows.
  PreparedChunk prepareChunk(const core::FloatTensor2& chunk) const;
  // NaN or infinity anywhere in the input refuses the run before any chunk.
  static void checkInput(const core::TrackInput& audio);
  void fillInput(const core::FloatTensor3& input);
  core::FloatTensor3 outputOf(std::vector<Ort::Value>& outputs) const;
  void reportProgress(const ProgressCallback& progress, std::int64_t chunk, std::int64_t chunks,
                      std::int64_t frames, std::chrono::steady_clock::time_point start) const;
  void reportFinalProgress(const ProgressCallback& progress, std::int64_t frames,
                           std::chrono::steady_clock::time_point start) const;
  template <typename Item>
  void pushBounded(core::WorkQueue<Item>& queue, std::unique_ptr<Item> item, const std::atomic<bool>* cancel);
  void preprocessWorker();
  void postprocessWorker();
  void clearQueues();

  MDXConfig config;
  std::int64_t sampleRate;
  std::int64_t chunkSize;
  std::int64_t overlap = 0;
  std::int64_t trim = 0;
  std::mutex processMutex;
  std::thread preprocessThread;
  std::thread postprocessThread;
  std::atomic<std::int64_t> peakChunksInFlight_{0};
  Ort::Value runInput{nullptr};     // over the chunk's network input, for the run under way
  core::FloatTensor3 paddedInput;   // a short input made full-size
  core::BlockPool chunkBlocks;      // the chunks' large tensors, reused from chunk to chunk of a run
};

}  // namespace tessaro::mdx
