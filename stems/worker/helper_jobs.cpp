// The worker's job queue and job thread: "loadModel", "warmup" and "process" run one at a time, in
// the order their lines arrived, and each is answered when it ends.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "stems/core/cancelled_error.h"
#include "stems/separation/separation_service.h"
#include "stems/worker/helper.h"
#include "stems/worker/request_error.h"
#include "stems/worker/shared_audio.h"

namespace tessaro::stems_worker {
namespace {

// The input channels at the block's start, channel c from float index c x frames.
class SharedBlockInput final : public core::TrackInput {
 public:
  SharedBlockInput(const SharedAudio& audio, std::int32_t channels, std::int64_t frames)
      : audio_(audio), channels_(channels), frames_(frames) {}
  std::int64_t channels() const override { return channels_; }
  std::int64_t frames() const override { return frames_; }
  // Channels lie back to back, so with 1000 frames sample 10 of channel 1 is float index 1 x 1000
  // + 10 = 1010. Bounds are checked only in SharedAudio::read, against the size of the whole block
  // and not of the channel.
  void read(std::int64_t channel, std::int64_t offset, std::int64_t count, float* to) const override {
    audio_.read(static_cast<std::uint64_t>(channel * frames_ + offset), static_cast<std::uint64_t>(count), to);
  }

 private:
  const SharedAudio& audio_;
  std::int64_t channels_;
  std::int64_t frames_;
};

// The stems over the input in the worker's order: stem slot s, channel c from float index
// (s x channels + c) x frames. The separation finishes frames in order and reads none it has
// finished, so a stem written over the input never overwrites a frame still to be read.
class SharedBlockStems final : public separation::StemWriter {
 public:
  // The audio and the stem list are held by reference and must outlive the writer. written_ has
  // one frame count per stem and channel, in the same row order as the block.
  SharedBlockStems(const SharedAudio& audio, const std::vector<std::string>& stems, std::int32_t channels,
                   std::int64_t frames)
      : audio_(audio), stems_(stems), channels_(channels), frames_(frames), written_(stems.size() * channels, 0) {}

  void write(const std::string& stem, std::int32_t channel, std::int64_t offset, std::int64_t count,
             const float* samples) override {
    const auto found = std::find(stems_.begin(), stems_.end(), stem);
    // A stem or channel outside the block is dropped without an error; a stem that was expected
    // but never came is found later by complete().
    if (found == stems_.end() || channel < 0 || channel >= channels_) return;  // not part of the block
    // With stems vocals, bass, drums, other in two channels, bass channel 1 is row 1 x 2 + 1 = 3;
    // at 1000 frames its sample 10 goes to float index 3010.
    const auto row = static_cast<std::size_t>(found - stems_.begin()) * static_cast<std::size_t>(channels_) +
                     static_cast<std::size_t>(channel);
    audio_.write(row * static_cast<std::uint64_t>(frames_) + static_cast<std::uint64_t>(offset),
                 static_cast<std::uint64_t>(count), samples);
    // Counted only after the write returned, since a failed one throws.
    written_[row] += count;
  }
  // Every frame of every channel of the stem was written.
  bool complete(const std::string& stem) const {
    // The stem must be one of the list's names: the result of the search is used as an index
    // without a check.
    const auto found = std::find(stems_.begin(), stems_.end(), stem);
    const auto first = static_cast<std::size_t>(found - stems_.begin()) * static_cast<std::size_t>(channels_);
    for (std::int32_t c = 0; c < channels_; ++c) {
      // The sum has to match exactly: for 1000 frames, pieces of 600 and 400 pass, while 600 alone
      // or 600 and 500 fail.
      if (written_[first + static_cast<std::size_t>(c)] != frames_) return false;
    }
    return true;
  }

 private:
  const SharedAudio& audio_;
  const std::vector<std::string>& stems_;
  std::int32_t channels_;
  std::int64_t frames_;
  std::vector<std::int64_t> written_;
};

}  // namespace

void Helper::enqueue(Job job) {
  {
    std::lock_guard lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken job thread need not wait for this one to let
  // go of it.
  jobsReady_.notify_one();
}

// Marks the queued and the running jobs whose id equals the target, or all of them for a null
// target. Jobs stay in the queue and still get their reply, as runJob turns the flag into
// CANCELLED.
int Helper::cancelJobs(const Json& target) {
  std::lock_guard lock(jobsMutex_);
  int changed = 0;
  const auto cancel = [&](Job& job) {
    // exchange returns the old flag, so a job is counted once: with three jobs of which one is
    // already cancelled, a null target gives 2.
    if ((target.is_null() || job.id == target) && !job.cancelled->exchange(true)) ++changed;
  };
  for (Job& job : jobs_) cancel(job);
  if (current_) cancel(*current_);
  return changed;
}

// Holds jobsMutex_ except while a job runs and while its reply is written, so that enqueue and
// cancelJobs get through during a long separation.
void Helper::jobLoop() {
  std::unique_lock lock(jobsMutex_);
  for (;;) {
    while (jobs_.empty()) {
      // stop_ is looked at only when the queue is empty: jobs still queued at that point are run
      // and answered before the thread ends.
      if (stop_) {
        jobThreadEnded_ = true;
        jobThreadEnd_.notify_all();
        return;
      }
      jobsReady_.wait(lock);
    }
    current_ = std::move(jobs_.front());
    jobs_.pop_front();
    // A copy, so the job can be read without the lock while other threads look at current_ under
    // it.
    const Job job = *current_;  // shares the cancel flag with current_
    lock.unlock();
    const Json reply = runJob(job);
    // Ended before its reply goes out: a status read after the reply never names it running.
    lock.lock();
    current_.reset();
    lock.unlock();
    channel_.write(reply);
    lock.lock();
  }
}

// Turns a job's outcome into its one reply: exceptions derived from std::exception become error
// replies here instead of leaving the job thread.
Json Helper::runJob(const Job& job) {
  try {
    // A job cancelled while it waited ends here, before its request members are even parsed.
    if (job.cancelled->load()) throw core::CancelledError();
    Json result;
    if (job.cmd == "process") {
      result = process(job);
    } else {
      const separation::ModelType type = parseModelType(job.request);
      const std::string path = requireString(job.request, "path");
      const std::string device = parseDevice(job.request);
      if (job.cmd == "loadModel") {
        result = Json{{"loaded", separation::loadModelOfType(type, path, device)}};
      } else {
        separation::warmupModelOfType(type, path, device, job.cancelled.get());
        result = Json::object();
      }
    }
    return makeReply(job.id, std::move(result));
  } catch (const core::CancelledError& error) {
    return makeErrorReply(job.id, "CANCELLED", error.what());
  } catch (const RequestError& error) {
    return makeErrorReply(job.id, error.code(), error.what());
  } catch (const std::exception& error) {
    return makeErrorReply(job.id, "FAILED", error.what());
  }
}

Json Helper::process(const Job& job) {
  const separation::ModelType type = parseModelType(job.request);
  const std::string path = requireString(job.request, "path");
  const std::string device = parseDevice(job.request);
  // The request is parsed in full before the block is opened, so a malformed one fails without
  // touching shared memory.
  const SharedBlock block = parseSharedBlock(job.request, type);
  const std::vector<std::string> stems = outputStemsOf(type);

  SharedAudio audio;
  audio.open(block.name, block.size);
  // Input and output share one block; their strides come from the requested model type and the
  // frame count.
  const SharedBlockInput input(audio, outputChannelsOf(type), block.frames);
  SharedBlockStems output(audio, stems, outputChannelsOf(type), block.frames);
  separation::SeparationRequest request;
  request.model = type;
  request.modelPath = path;
  request.device = device;
  request.input = &input;
  request.output = &output;
  // The request holds plain pointers and references to locals and to the job, which all live until
  // separate() has returned.
  request.onProgress = [this, &job](float progress, float speed, const std::string& model, const std::string& name) {
    sendProgressEvent(job.id, progress, speed, model, name);
  };
  request.cancelFlag = job.cancelled.get();

  const auto t0 = std::chrono::steady_clock::now();
  const separation::SeparationResult result = separation::separate(request);
  const auto t1 = std::chrono::steady_clock::now();
  // Checked before the reply is built, so a short or missing stem fails the job instead of being
  // reported as done.
  for (const std::string& name : stems) {
    if (!output.complete(name)) throw RequestError("FAILED", "Model output for '" + name + "' has the wrong length");
  }
  audio.close();

  const double processTimeMs =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1000000.0;
  // Seconds of audio per second of work: 441000 frames at 44100 Hz are 10 s, and done in 2000 ms
  // they give 5.0. A measured time of zero gives 0 rather than a division by zero.
  const double speed = processTimeMs > 0.0 ? static_cast<double>(block.frames) / result.sampleRate * 1000.0 / processTimeMs
                                           : 0.0;
  Json reply{{"stems", stems},
             {"processTimeMs", processTimeMs},
             {"speed", speed},
             {"sampleRate", result.sampleRate},
             {"channels", result.channels},
             {"device", {{"requested", result.requestedDevice}, {"name", result.deviceName}, {"type", result.deviceType}}}};
  // The "fallback" member exists only when a fallback occurred; the stems and the block layout
  // stay those of the requested type.
  if (result.fallbackOccurred) {
    reply["fallback"] = Json{{"occurred", true},
                             {"reason", result.fallbackReason},
                             {"originalModel", separation::modelTypeName(type)},
                             {"actualModel", "mdxInstrumental"}};
  }
  return reply;
}

}  // namespace tessaro::stems_worker
