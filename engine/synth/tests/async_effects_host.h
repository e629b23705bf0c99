/*
 * Each asynchronous call goes through submit, which files a Work under a new ticket and queues the
 * ticket for the worker; the matching wait call goes through redeem, which blocks until the worker
 * marks that Work done and then removes it. The worker scales samples in place, so a job's buffers
 * must stay valid and untouched until its ticket is redeemed. mutex_ guards the tickets, the queue
 * and the master count, and is released while samples are processed. The synchronous calls bypass
 * all this and run on the caller's thread.
 */
#pragma once
// An effects host that really works asynchronously: a thread of its own processes submitted lane
// blocks in order after a delay, tickets are redeemed by blocking waits, and latencies are
// reported for the initialisations. It scales the master lane by 2 and every other lane by 0.5,
// counts what it was asked, and refuses a ticket it never issued or that was redeemed already.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/synth/effects/i_effects_host.h"

namespace tessaro::audio_engine::synth::testing {

class AsyncEffectsHost : public IEffectsHost {
 public:
  static constexpr std::int32_t kMasterLane = 17;
  static constexpr std::int32_t kLaneLatency = 64;
  static constexpr std::int32_t kMixerLatency = 128;

  AsyncEffectsHost(bool split, bool queuedMixer, std::chrono::microseconds delay = std::chrono::microseconds(200))
      : split_(split), queuedMixer_(queuedMixer), delay_(delay), worker_([this] { work(); }) {}

  // stop_ is set under the lock so that the worker cannot miss it between testing its condition
  // and going to sleep. The worker still finishes the queued tickets before join returns: three
  // left at 200 microseconds take at least 600, and their buffers must live that long.
  ~AsyncEffectsHost() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  static float scaleOf(std::int32_t lane) { return lane == kMasterLane ? 2.0f : 0.5f; }

  // Synchronous processing, as every host must offer it.
  bool canInitializeProcessAudio() override { return true; }
  bool canResetProcessing() override { return true; }
  LatencyInfo initializeProcessAudio(std::int32_t) override {
    ++initialisations;
    return {kLaneLatency, kMixerLatency, true};
  }
  void resetProcessing(std::int32_t) override {}
  std::vector<std::string> getMultiEffectInstances(std::int32_t) override { return {}; }
  void setMultiEffectParameters(std::int32_t, const std::string&, const std::vector<MultiEffectParameter>&) override {}
  void setParameters(std::int32_t, const std::vector<ParameterChange>&) override {}
  void enablePluginProcessing(std::int32_t, const std::string&, bool) override {}
  void processLoopcloudAudio(float*, float*, std::int32_t, const Transport&) override {}
  // The first field of the result is the lane number, here and in the worker, so a caller can tell
  // which lane a result belongs to.
  std::optional<LaneResult> processAudio(std::int32_t lane, float* left, float* right, std::int32_t frames,
                                         const Transport&, std::vector<ParameterChange>&) override {
    ++synchronousBlocks;
    if (lane == kMasterLane) ++synchronousMasterBlocks;
    scale(lane, left, right, frames);
    return LaneResult{static_cast<double>(lane), 0.0, 1.0, 1.0};
  }
  bool hasPlugin(std::int32_t, const std::string&) override { return false; }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string&) override { return std::nullopt; }

  bool hasAsyncProcessing() override { return true; }
  bool hasSplitInitialize() override { return split_; }
  bool hasQueuedMixer() override { return queuedMixer_; }

  std::int32_t processAudioAsync(const LaneJob& job) override { return submit({job}, Kind::single, -1); }
  LaneResult waitProcessAudio(std::int32_t ticket) override { return redeem(ticket, Kind::single).results.at(0); }
  // submit takes its vector by value, so the caller's job list is left intact while the samples it
  // refers to are changed.
  std::int32_t processAudioBatchAsync(std::vector<LaneJob>& jobs) override { return submit(jobs, Kind::batch, -1); }
  void waitProcessAudioBatch(std::int32_t ticket, std::vector<LaneResult>& results) override {
    results = redeem(ticket, Kind::batch).results;
  }
  // A lane of 0 or more also asks for the mixer latency: lane 3 yields a valid result with 128,
  // lane -1 one marked not valid.
  std::int32_t queueProcessAudioBatch(std::vector<LaneJob>& jobs, std::int32_t lane) override {
    return submit(jobs, Kind::queued, lane >= 0 ? kMixerLatency : -1);
  }
  void waitQueuedProcessAudioBatch(std::int32_t ticket, QueuedBatchResult& result) override {
    result = queuedResult(redeem(ticket, Kind::queued));
  }
  std::int32_t initializeMixer(std::int32_t) override {
    // Tested before the count, so a refused call is not counted as an initialisation.
    requireSplit("initializeMixer");
    ++mixerInitialisations;
    return kMixerLatency;
  }
  std::int32_t initializeMasterLatency(std::int32_t) override {
    requireSplit("initializeMasterLatency");
    return kLaneLatency;
  }
  std::int32_t processAudioAsyncInitializeNext(const LaneJob& job) override {
    requireSplit("processAudioAsyncInitializeNext");
    return submit({job}, Kind::latency, kLaneLatency);
  }
  LatencyResult waitProcessAudioLatency(std::int32_t ticket) override {
    const Work done = redeem(ticket, Kind::latency);
    return LatencyResult{done.results.at(0), done.latency, true};
  }
  std::int32_t queueProcessAudioBatchMixer(std::vector<LaneJob>& jobs, std::int32_t lane) override {
    // Thrown before submit, so no ticket is used up.
    if (!queuedMixer_) throw std::logic_error("queueProcessAudioBatchMixer: no queued mixer");
    return submit(jobs, Kind::queuedMixer, lane >= 0 ? kMixerLatency : -1);
  }
  void waitQueuedProcessAudioBatchMixer(std::int32_t ticket, QueuedBatchResult& result) override {
    result = queuedResult(redeem(ticket, Kind::queuedMixer));
  }

  // Tickets issued and not yet redeemed.
  std::size_t outstanding() {
    std::lock_guard lock(mutex_);
    return works_.size();
  }
  std::int32_t issued() {
    std::lock_guard lock(mutex_);
    // Tickets start at 1, so after three submissions the next is 4 and the count is 3.
    return nextTicket_ - 1;
  }
  std::int32_t asyncMasterBlocks() {
    std::lock_guard lock(mutex_);
    return asyncMasterBlocks_;
  }

  // These four are written by the calling thread without the lock, unlike asyncMasterBlocks_,
  // which the worker writes.
  std::int32_t synchronousBlocks = 0;
  std::int32_t synchronousMasterBlocks = 0;
  std::int32_t initialisations = 0;
  std::int32_t mixerInitialisations = 0;

 private:
  // Ties a ticket to the wait call that may redeem it. A ticket from queueProcessAudioBatch is
  // refused by waitQueuedProcessAudioBatchMixer, although both produce a QueuedBatchResult.
  enum class Kind { single, batch, queued, queuedMixer, latency };
  struct Work {
    Kind kind = Kind::single;
    std::vector<LaneJob> jobs;
    std::vector<LaneResult> results;
    // Negative means that the ticket carries no latency.
    std::int32_t latency = -1;
    bool done = false;
  };

  static void scale(std::int32_t lane, float* left, float* right, std::int32_t frames) {
    const float factor = scaleOf(lane);
    for (std::int32_t i = 0; i < frames; ++i) {
      left[i] *= factor;
      right[i] *= factor;
    }
  }

  void requireSplit(const char* operation) {
    if (!split_) throw std::logic_error(std::string(operation) + ": this effects host has no split initializeProcessAudio");
  }

  // The entry and its place in the queue are written under one lock, so the worker finds a Work
  // for any ticket it takes from order_.
  std::int32_t submit(std::vector<LaneJob> jobs, Kind kind, std::int32_t latency) {
    std::int32_t ticket;
    {
      std::lock_guard lock(mutex_);
      ticket = nextTicket_++;
      Work& work = works_[ticket];
      work.kind = kind;
      work.jobs = std::move(jobs);
      work.latency = latency;
      order_.push_back(ticket);
    }
    wake_.notify_all();
    return ticket;
  }

  Work redeem(std::int32_t ticket, Kind kind) {
    std::unique_lock lock(mutex_);
    const auto found = works_.find(ticket);
    // Refused before any waiting, where an unknown ticket would otherwise block for good. A ticket
    // of the wrong kind keeps its entry and can still be redeemed by the right call.
    if (found == works_.end() || found->second.kind != kind) {
      throw std::runtime_error("async host: unknown ticket " + std::to_string(ticket));
    }
    done_.wait(lock, [&] { return works_.at(ticket).done; });
    Work work = std::move(works_.at(ticket));
    // Removing the entry is what makes a second redemption of the same ticket fail.
    works_.erase(ticket);
    return work;
  }

  static QueuedBatchResult queuedResult(const Work& work) {
    QueuedBatchResult out;
    out.results = work.results;
    out.valid = work.latency >= 0;
    if (out.valid) {
      // This path reports no lane latency, so the field is NaN even when the result is valid.
      out.laneLatency = NAN;
      out.mixerLatency = work.latency;
    }
    return out;
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stop_ || !order_.empty(); });
      // Stops only when the queue is empty as well, so tickets submitted before the stop are
      // completed.
      if (stop_ && order_.empty()) return;
      const std::int32_t ticket = order_.front();
      order_.pop_front();
      std::vector<LaneJob> jobs = works_.at(ticket).jobs;
      // Released during the delay and the scaling, so that other threads can submit or redeem
      // meanwhile. The entry cannot vanish in that time, because redeem erases it only after done
      // is set.
      lock.unlock();
      std::this_thread::sleep_for(delay_);
      std::vector<LaneResult> results;
      std::int32_t masters = 0;
      for (LaneJob& job : jobs) {
        scale(job.lane, job.left, job.right, job.frames);
        if (job.lane == kMasterLane) ++masters;
        results.push_back(LaneResult{static_cast<double>(job.lane), 0.0, 1.0, 1.0});
      }
      lock.lock();
      // Added before done is set, so a caller that has redeemed a ticket sees its master blocks in
      // the count.
      asyncMasterBlocks_ += masters;
      Work& work = works_.at(ticket);
      work.results = std::move(results);
      work.done = true;
      // Several threads may be waiting for different tickets, so all are woken and each tests its
      // own.
      done_.notify_all();
    }
  }

  const bool split_;
  const bool queuedMixer_;
  const std::chrono::microseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::map<std::int32_t, Work> works_;
  std::deque<std::int32_t> order_;
  std::int32_t nextTicket_ = 1;
  std::int32_t asyncMasterBlocks_ = 0;
  bool stop_ = false;
  // Declared last because members are constructed in this order: the thread starts work() at once
  // and needs the mutex, the conditions and the queue to exist.
  std::thread worker_;
};

}  // namespace tessaro::audio_engine::synth::testing
