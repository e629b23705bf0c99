// The threaded chunk pipeline of the MDX model: a pre-processing worker computes the next chunks'
// spectra and network inputs, the calling thread runs the network, a post-processing worker finishes
// the previous chunks.
#include <deque>
#include <future>
#include <thread>

#include "stems/core/cancelled_error.h"
#include "stems/core/logger.h"
#include "stems/mdx/chunk_blender.h"
#include "stems/mdx/mdx_onnx.h"

namespace tessaro::mdx {
namespace {

using core::FloatTensor2;
using core::FloatTensor3;
using core::LogLevel;

// Both text sets follow the same scheme: start, shutdown, error. Each is handed to the
// runStageWorker call of its own stage below.
const core::StageTexts kPreprocessTexts{"MDX preprocessing worker started", "MDX preprocessing worker shutting down",
                                        "MDX pre-processing error:"};
const core::StageTexts kPostprocessTexts{"MDX postprocessing worker started", "MDX postprocessing worker shutting down",
                                         "MDX post-processing error:"};
const core::WorkerPairTexts kPairTexts{
    "MDX threading initialized successfully",
    "Failed to initialize MDX worker threads:",
    {"Joining MDX preprocessing thread...", "MDX preprocessing thread join timeout - thread may be stuck",
     "MDX preprocessing thread joined successfully", "Exception joining MDX preprocessing thread:"},
    {"Joining MDX postprocessing thread...", "MDX postprocessing thread join timeout - thread may be stuck",
     "MDX postprocessing thread joined successfully", "Exception joining MDX postprocessing thread:"},
    std::chrono::seconds(3)};
const core::ResultWaitTexts kPreprocessWait{"MDX preprocess future timeout for chunk",
                                            "MDX preprocessing timeout - possible deadlock",
                                            "MDX preprocess future exception for chunk"};
const core::ResultWaitTexts kPostprocessWait{"MDX postprocess future timeout for chunk",
                                             "MDX postprocessing timeout - possible deadlock",
                                             "MDX postprocess future exception for chunk"};

// The pause between two tries in pushBounded. It bounds how late a cancel is noticed while a queue
// stays full: about 5 ms plus the scheduler's delay.
constexpr auto kFullQueueWait = std::chrono::milliseconds(5);

}  // namespace

// Each worker serves just its own queue; the two share stopRequested, which ends both.
void MDXOnnx::initThreading() {
  core::startWorkerPair(
      stopRequested, preprocessThread, postprocessThread, preprocessQueue, postprocessQueue,
      [this] { preprocessWorker(); }, [this] { postprocessWorker(); }, kPairTexts);
}

void MDXOnnx::shutdownThreads() {
  // A stop flag that is already set means the shutdown has begun or is over, so a second call does
  // nothing.
  if (stopRequested.load()) return;
  TSO_STEM_LOG(LogLevel::DEBUG, "MDX shutting down threads...");
  core::stopWorkerPair(stopRequested, preprocessThread, postprocessThread, preprocessQueue, postprocessQueue,
                       kPairTexts);
  TSO_STEM_LOG(LogLevel::DEBUG, "MDX thread shutdown completed");
}

void MDXOnnx::preprocessWorker() {
  core::runStageWorker(
      preprocessQueue, stopRequested,
      [this](PreprocessItem& item) {
        const core::BlockPool::Scope scope(chunkBlocks);
        PreparedChunk prepared = prepareChunk(item.chunk);
        // Moved only after prepareChunk has read the samples. They travel on with the spectrum
        // because finishChunk needs them again in the other worker.
        prepared.chunk = std::move(item.chunk);
        return prepared;
      },
      kPreprocessTexts);
}

void MDXOnnx::postprocessWorker() {
  core::runStageWorker(
      postprocessQueue, stopRequested,
      [this](PostprocessItem& item) {
        const core::BlockPool::Scope scope(chunkBlocks);
        FloatTensor3 stems = finishChunk(item.spectrum, item.modelOutput, item.chunk, item.length);
        // Without a blend callback the stems themselves are the result. With one they are used up
        // here, and the empty result merely tells the waiting thread that this chunk is done.
        if (!item.blend) return stems;
        item.blend(stems);
        return FloatTensor3();
      },
      kPostprocessTexts);
}

// Reaches queued items only. A chunk that a worker has already taken runs on, which is why
// processThreaded also waits for its futures after calling this.
void MDXOnnx::clearQueues() {
  core::clearQueue(preprocessQueue, "MDX preprocess");
  core::clearQueue(postprocessQueue, "MDX postprocess");
}

// Retries until the queue takes the item. The size check and the push share one lock, and the item
// is moved only on success, so a failed try still owns it. A push goes through while at most
// kQueueBound tasks wait, so the queue can hold one more than that.
template <typename Item>
void MDXOnnx::pushBounded(core::WorkQueue<Item>& queue, std::unique_ptr<Item> item, const std::atomic<bool>* cancel) {
  for (;;) {
    // Checked before each try, so a cancelled caller gets out even when the queue stays full. A
    // null cancel means waiting for room however long it takes.
    if (cancel != nullptr && cancel->load()) {
      clearQueues();
      throw core::CancelledError();
    }
    {
      std::unique_lock lock(queue.mutex);
      if (queue.tasks.size() <= kQueueBound) {
        queue.tasks.push_back(std::move(item));
        // Unlocked before the notify so that the woken worker can take the mutex at once.
        lock.unlock();
        queue.condition.notify_one();
        return;
      }
    }
    // Slept outside the lock; holding it would keep the worker from taking the task that makes
    // room.
    std::this_thread::sleep_for(kFullQueueWait);
  }
}

void MDXOnnx::processThreaded(const core::TrackInput& audio, core::StemSink& output, const ProgressCallback& progress,
                              const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t length = audio.frames();
  const std::int64_t count = chunkCount(length);
  TSO_STEM_LOG(LogLevel::INFO, "Processing", count, "chunks for MDX separation (threaded)");

  std::deque<std::future<PreparedChunk>> prepared;  // submitted, not yet through the network
  std::deque<std::future<FloatTensor3>> finishing;  // through the network, not yet blended
  // The blend callbacks refer to this object from the worker thread, so it must outlive the last
  // of them.
  ChunkBlender blender(chunkSize, overlap, count, length);
  std::int64_t submitted = 0;
  std::int64_t collected = 0;
  std::int64_t peak = 0;

  // The future is taken before the item moves into the queue, as the item belongs to the queue
  // afterwards. Futures are appended in submission order, so the front of prepared is the next
  // chunk the network needs.
  const auto submit = [&] {
    auto item = std::make_unique<PreprocessItem>();
    item->chunkIndex = submitted;
    item->chunk = readChunk(audio, submitted);
    prepared.push_back(item->result.get_future());
    pushBounded(preprocessQueue, std::move(item), cancel);
    ++submitted;
    peak = std::max(peak, submitted - collected);
  };
  // Takes the futures strictly from the front, which keeps collected equal to the index of the
  // chunk being waited for.
  const auto collectOldest = [&] {
    core::waitForResult(finishing.front(), collected, kPostprocessWait);
    finishing.pop_front();
    ++collected;
  };

  // Every exit records the peak, whatever ended the run.
  struct PeakRecord {
    // Both members are references, so the destructor stores the value peak has at the exit, not
    // the one at construction. peak is declared earlier and therefore still alive then.
    std::atomic<std::int64_t>& target;
    std::int64_t& peak;
    ~PeakRecord() { target.store(peak); }
  } record{peakChunksInFlight_, peak};

  try {
    for (std::int64_t k = 0; k < count; ++k) {
      // Submission stays at most kPreprocessAhead ahead of the network.
      while (submitted < count && submitted <= k + kPreprocessAhead) submit();
      // Near the end nothing is left to submit, so pushBounded no longer looks at the flag and
      // this check alone catches a cancel.
      if (cancel != nullptr && cancel->load()) throw core::CancelledError();
      PreparedChunk chunk = core::waitForResult(prepared.front(), k, kPreprocessWait);
      prepared.pop_front();
      FloatTensor3 modelOutput = runInference(chunk.modelInput);

      auto item = std::make_unique<PostprocessItem>();
      item->chunkIndex = k;
      item->spectrum = std::move(chunk.spectrum);
      item->modelOutput = std::move(modelOutput);
      item->chunk = std::move(chunk.chunk);
      // Read from item->chunk, so it has to come after the move above.
      item->length = item->chunk.size(1);
      // Blended on the worker, in chunk order, so the network's thread only runs the network.
      item->blend = [&blender, &output, k](const FloatTensor3& stems) { blender.add(k, stems, output); };
      finishing.push_back(item->result.get_future());
      // Pushed without the cancel flag: the future is already in finishing, and the item must
      // reach the queue for that future to be served. A cancel is seen in the next round instead.
      pushBounded(postprocessQueue, std::move(item), nullptr);
      // Counts chunks that have passed the network, even if their blending is still pending.
      reportProgress(progress, k, count, length, start);

      // The network waits only when too many chunks are pending.
      while (!finishing.empty() &&
             (static_cast<std::int64_t>(finishing.size()) > kPostprocessPending ||
              finishing.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        collectOldest();
      }
    }
    while (!finishing.empty()) collectOldest();
  } catch (...) {
    // Nothing of a failed or cancelled run stays queued behind the next one, and a chunk the worker
    // is still blending into this run's sums ends before they go.
    clearQueues();
    // wait does not rethrow a chunk's own error, so the exception that ended the run is the one
    // passed on. A future whose result was already taken is no longer valid, and waiting on it
    // would be undefined.
    for (std::future<FloatTensor3>& pending : finishing) {
      if (pending.valid()) pending.wait();
    }
    throw;
  }

  reportFinalProgress(progress, length, start);
}

}  // namespace tessaro::mdx
