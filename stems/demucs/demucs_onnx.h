#pragma once
// The Demucs separation model: one network that splits a mix into four stems, run on ONNX Runtime
// through the model base. A track is normalised, padded, cut into overlapping segments of the
// network's fixed length, each segment goes through spectral preprocessing, the network and
// postprocessing back to the time domain, and the segment results are blended with a triangular
// weight and denormalised.
//
// With threading enabled the model keeps two workers: one computes the spectrograms of the next
// segments, the other the inverse transforms of the previous ones and blends them in, in segment
// order, while the calling thread runs the network alone. Preprocessing runs at most a few segments
// ahead of the network and postprocessing at most a few behind, so a run holds only a few segments.
//
// The network contract (T = segment length, C = channels, F = ceil(T / 1024)): input 0 the mix
// [1, C, T], optionally input 1 its spectrum as channel pairs [1, 2C, 2048, F]; output 0 the four
// stems' spectra [1, 4, 2C, 2048, F] (or [1, 8C, 2048, F]), optionally output 1 their waveforms
// [1, 4, C, T]; or one combined output [1, 16C, 2048, F] whose first half is the spectra and whose
// second half holds the waveforms in its first 4 x C x T values. Outputs of other shapes are refused.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stems/core/audio_io/stem_sink.h"
#include "stems/core/audio_io/track_input.h"
#include "stems/core/onnx/onnx_model_base.h"
#include "stems/core/tensors/block_pool.h"
#include "stems/core/work_queue.h"
#include "stems/demucs/demucs_base.h"
#include "stems/demucs/pipeline_tasks.h"
#include "stems/demucs/segment_results.h"

namespace tessaro::demucs {

class DemucsOnnx : public core::OnnxModelBase, public DemucsBase {
 public:
  // Takes (progress from 0 to 1, speed in seconds of audio per second of wall time).
  using ProgressCallback = std::function<void(float progress, float speed)>;

  // Segments preprocessed ahead of the one the network runs, and finished segments whose inverse
  // transforms may be pending at once, on the threaded path.
  static constexpr std::int64_t kPreprocessAhead = 2;
  static constexpr std::int64_t kPostprocessPending = 2;

  // Checks the configuration, loads the model on the device the text selects and, with threading,
  // starts the two workers. Throws what the checks and the load throw; then no model exists.
  DemucsOnnx(std::string modelPath, std::int64_t sampleRate, std::int64_t segmentSamples, std::int64_t channels,
             bool enableThreading, std::string device);
  ~DemucsOnnx() override;

  bool isModelLoaded() const override;

  // Separates a planar track [C, N] into [4, C, N] (sources in the network's output order), reading
  // the input and handing finished frames to the sink as the segments go. Holds the inference lock
  // for the whole call. Throws std::runtime_error for a model that is not loaded, a wrong channel
  // count or an empty track, for input with NaN, infinite or overflowing samples, for network
  // outputs or results with NaN or infinite values; core::CancelledError when *cancel is set before
  // a segment; and what the segment steps, the input and the sink throw.
  void process(const core::TrackInput& input, core::StemSink& output, ProgressCallback progress,
               const std::atomic<bool>* cancel);
  // The same into a tensor of its own.
  core::FloatTensor3 process(const core::FloatTensor2& input, ProgressCallback progress,
                             const std::atomic<bool>* cancel);
  void processSingleThreaded(const core::TrackInput& input, core::StemSink& output, ProgressCallback progress,
                             const std::atomic<bool>* cancel);
  void processWithThreading(const core::TrackInput& input, core::StemSink& output, ProgressCallback progress,
                            const std::atomic<bool>* cancel);

  // One segment [1, C, S] through the three steps: [1, 4, C, min(V, S)].
  core::FloatTensor4 processSegment(const core::FloatTensor3& segment, std::int64_t segmentLength,
                                    std::int64_t validLength);
  PreprocessedSegment preprocessSegment(const core::FloatTensor3& segment);
  // Runs the network on the segment; a DirectML failure rebuilds the session for the CPU once and
  // retries. The outputs are checked against the contract.
  SegmentOutputs runSegmentInference(const core::FloatTensor3& segment, const core::FloatTensor4& modelSpectrogram);
  core::FloatTensor4 postprocessSegment(const core::ComplexTensor4& spectrogram, core::FloatTensor4 spectral,
                                        const core::FloatTensor4& time, std::int64_t segmentLength,
                                        std::int64_t validLength);
  // A rank-4 output as it is, a rank-5 one with its axes 1 and 2 merged. The tensor adopts the
  // value's elements (no copy) and keeps the value alive.
  core::FloatTensor4 outputToTensor4(Ort::Value&& value);

  void initThreading() override;

  // The most segments one threaded run held at once, from queuing a segment's preprocessing to adding
  // its sources into the result (zero before the first threaded run).
  std::int64_t peakSegmentsInFlight() const { return peakSegmentsInFlight_.load(); }

 protected:
  bool validateModelIO() override;
  void setExpectedShapes() override;
  void shutdownThreads() override;
  // One run of the session over the inputs fillInputs made; ONNX Runtime allocates the outputs.
  virtual std::vector<Ort::Value> runSession();
  void allocateBuffers() override;

  std::thread preprocessingThread;
  std::thread postprocessingThread;
  core::WorkQueue<PreprocessTask> preprocessQueue;
  core::WorkQueue<PostprocessTask> postprocessQueue;

 private:
  struct PreparedTrack;

  void loadModel();
  PreparedTrack prepareTrack(const core::TrackInput& input) const;
  core::FloatTensor3 segmentInput(const PreparedTrack& track, std::int64_t offset, std::int64_t validLength) const;
  std::vector<Ort::Value> runWithCpuRetry(const core::FloatTensor3& segment, const core::FloatTensor4& modelSpectrogram);
  void fillInputs(const core::FloatTensor3& segment, const core::FloatTensor4& modelSpectrogram);
  SegmentOutputs checkedOutputs(std::vector<Ort::Value>& outputs);
  void preprocessingWorker();
  void postprocessingWorker();
  void clearQueues();

  std::atomic<std::int64_t> peakSegmentsInFlight_{0};
  std::vector<Ort::Value> runInputs;  // values over the segment's tensors, for the run under way
  core::BlockPool segmentBlocks;      // the segments' large tensors, reused from segment to segment of a run
};

}  // namespace tessaro::demucs
