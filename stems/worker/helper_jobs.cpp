// The worker's job queue and job thread: "loadModel", "warmup" and "process" run one at a time, in
// the order their lines arrived, and each is answered when it ends.
#include <chrono>
#include <cstring>

#include "stems/core/cancelled_error.h"
#include "stems/separation/separation_service.h"
#include "stems/worker/helper.h"
#include "stems/worker/request_error.h"
#include "stems/worker/shared_audio.h"

namespace tessaro::stems_worker {

void Helper::enqueue(Job job) {
  {
    std::lock_guard lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  jobsReady_.notify_one();
}

int Helper::cancelJobs(const Json& target) {
  std::lock_guard lock(jobsMutex_);
  int changed = 0;
  const auto cancel = [&](Job& job) {
    if ((target.is_null() || job.id == target) && !job.cancelled->exchange(true)) ++changed;
  };
  for (Job& job : jobs_) cancel(job);
  if (current_) cancel(*current_);
  return changed;
}

void Helper::jobLoop() {
  std::unique_lock lock(jobsMutex_);
  for (;;) {
    while (jobs_.empty()) {
      if (stop_) {
        jobThreadEnded_ = true;
        jobThreadEnd_.notify_all();
        return;
      }
      jobsReady_.wait(lock);
    }
    current_ = std::move(jobs_.front());
    jobs_.pop_front();
    const Job job = *current_;  // shares the cancel flag with current_
    lock.unlock();
    channel_.write(runJob(job));
    lock.lock();
    current_.reset();
  }
}

Json Helper::runJob(const Job& job) {
  try {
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
  const SharedBlock block = parseSharedBlock(job.request, type);
  const std::int32_t channels = outputChannelsOf(type);
  const std::vector<std::string> stems = outputStemsOf(type);

  SharedAudio audio;
  audio.map(block.name, block.size);
  separation::SeparationRequest request;
  request.model = type;
  request.modelPath = path;
  request.device = device;
  request.channels.push_back(audio.samples());
  if (channels == 2) request.channels.push_back(audio.samples() + block.frames);
  request.frames = block.frames;
  request.onProgress = [this, &job](float progress, float speed, const std::string& model, const std::string& name) {
    sendProgressEvent(job.id, progress, speed, model, name);
  };
  request.cancelFlag = job.cancelled.get();

  const auto t0 = std::chrono::steady_clock::now();
  const separation::SeparationResult result = separation::separate(request);
  const auto t1 = std::chrono::steady_clock::now();

  const auto frames = static_cast<std::size_t>(block.frames);
  std::size_t slot = 0;
  for (const std::string& name : stems) {
    const separation::Stem* stem = result.findStem(name);
    if (stem == nullptr || stem->left.size() != frames || (channels == 2 && stem->right.size() != frames)) {
      throw RequestError("FAILED", "Model output for '" + name + "' has the wrong length");
    }
    std::memcpy(audio.samples() + frames * slot, stem->left.data(), frames * sizeof(float));
    if (channels == 2) std::memcpy(audio.samples() + frames * (slot + 1), stem->right.data(), frames * sizeof(float));
    slot += static_cast<std::size_t>(channels);
  }
  audio.unmap();

  const double processTimeMs =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / 1000000.0;
  const double speed = processTimeMs > 0.0 ? static_cast<double>(block.frames) / result.sampleRate * 1000.0 / processTimeMs
                                           : 0.0;
  Json reply{{"stems", stems},
             {"processTimeMs", processTimeMs},
             {"speed", speed},
             {"sampleRate", result.sampleRate},
             {"channels", result.channels},
             {"device", {{"requested", result.requestedDevice}, {"name", result.deviceName}, {"type", result.deviceType}}}};
  if (result.fallbackOccurred) {
    reply["fallback"] = Json{{"occurred", true},
                             {"reason", result.fallbackReason},
                             {"originalModel", separation::modelTypeName(type)},
                             {"actualModel", "mdxInstrumental"}};
  }
  return reply;
}

}  // namespace tessaro::stems_worker
