// Job progress: a percent per module and one for the job as a whole, weighted by an estimate of how
// long each step takes for the job's audio length. Progress never goes back.
#include <algorithm>

#include "analysis/worker/worker_session_state.h"

namespace tessaro::inference::worker {
namespace {

// Seconds of work per second of audio.
double progressCost(const std::string& name) {
  static const std::unordered_map<std::string, double> kCosts = {
      {"beatgrid", 0.0033}, {"veskfeatures-energy", 0.006}, {"veskfeatures", 0.002}, {"phrases", 0.0011},
      {"vocals", 0.0002},   {"decode", 0.0008},             {"key", 0.0005},         {"audioview", 0.00025},
      {"fingerprint", 0.0001}, {"tags", 0.00002},           {"lyrics", 0.01},        {"stems", 0.05}};
  const auto found = kCosts.find(name);
  return found != kCosts.end() ? found->second : 0.001;
}

}  // namespace

void WorkerSession::setProgressWeights(JobContext& job, const std::vector<PlannedTask>& tasks) {
  if (!job.audioCache.empty()) {
    const double duration = job.audioCache.begin()->second->durationSeconds();
    const std::lock_guard lock(job.progressMutex);
    job.weights["decode"] = progressCost("decode") * duration + 0.05;
    for (const PlannedTask& task : tasks) job.weights[task.lane->name] = progressCost(task.lane->name) * duration + 0.05;
  }
  reportProgress(job, "decode", 1.0f);
}

void WorkerSession::reportProgress(JobContext& job, const std::string& name, float fraction) {
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  const std::lock_guard lock(job.progressMutex);
  float& done = job.progress[name];
  if (fraction < done) return;
  done = fraction;
  bool sendModule = false;
  std::int32_t percent = 0;
  if (name != "decode") {
    percent = static_cast<std::int32_t>(fraction * 100.0f + 0.5f);
    std::int32_t& last = job.lastSent[name];
    if (percent != last) {
      last = percent;
      sendModule = true;
    }
  }
  std::int32_t jobPercent = -1;
  bool hasJobPercent = false;
  if (!job.weights.empty()) {
    double sum = 0.0;
    double total = 0.0;
    for (const auto& [weighted, weight] : job.weights) {
      total += weight;
      if (const auto found = job.progress.find(weighted); found != job.progress.end()) sum += weight * found->second;
    }
    if (total > 0.0) {
      jobPercent = static_cast<std::int32_t>(sum * 100.0 / total + 0.5);
      hasJobPercent = true;
    }
  }
  if (!hasJobPercent && name == "decode") {
    jobPercent = static_cast<std::int32_t>(fraction * 10.0f);
    hasJobPercent = true;
  }
  const bool sendJob = hasJobPercent && jobPercent > job.lastJobPercent;
  if (sendJob) job.lastJobPercent = jobPercent;
  if (sendModule) sendProgress(job.jobId, name, percent);
  if (sendJob) sendProgress(job.jobId, "job", jobPercent);
}

}  // namespace tessaro::inference::worker
