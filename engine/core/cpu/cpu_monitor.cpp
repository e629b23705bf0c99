#include "engine/core/cpu/cpu_monitor.h"

#include <chrono>
#include <string>
#include <system_error>

#include "engine/core/trace/json_members.h"
#include "engine/core/memory/memory_report.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::core::cpu {
namespace {

// The thread list is read anew, and descriptions asked for again, at every fifth refresh.
constexpr std::uint64_t kRescanEvery = 5;

}  // namespace

Monitor::Monitor(std::int64_t intervalMs, std::unique_ptr<ThreadSource> source)
    : intervalMs_(intervalMs), source_(std::move(source)) {
  recording_.monitored = true;
  thread_ = std::thread([this] { run(); });
}

// A monitor destroyed on its own thread cannot join it: stop throws, which ends the process.
Monitor::~Monitor() { stop(); }

void Monitor::run() {
  setThreadName("tso.cpu");
  setThreadPriority(ThreadPriority::normal);
  {
    std::lock_guard lock(data_);
    recording_.monitorThreadId = currentThreadId();
  }
  sample();
  auto base = std::chrono::steady_clock::now();
  const std::chrono::milliseconds interval(intervalMs_);
  std::unique_lock lock(data_);
  while (true) {
    const auto deadline = base + interval;
    wake_.wait_until(lock, deadline, [this] { return stopping_; });
    if (stopping_) return;
    lock.unlock();
    sample();
    // A late sample is followed by at most one immediate one, never by a burst catching up.
    base = std::max(deadline, std::chrono::steady_clock::now() - interval);
    lock.lock();
  }
}

Recording Monitor::snapshot() {
  if (thread_.joinable()) sample();
  std::lock_guard lock(data_);
  return recording_;
}

Recording Monitor::stop() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  {
    std::lock_guard lock(data_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    sample();
  }
  std::lock_guard lock(data_);
  Recording stopped = std::move(recording_);
  recording_ = Recording{};
  seriesOf_.clear();
  return stopped;
}

void Monitor::rescan() {
  for (SourceThread& thread : source_->list()) {
    std::string description = std::move(thread.name);
    std::string parentCategory;
    // Threads inherit their creator's name: a "tso." thread the engine did not name is a
    // library's, counted in the category of the engine thread that made it.
    if (const std::string_view role = threadCategory(description);
        !role.empty() && !isNamedThread(static_cast<std::uint32_t>(thread.id))) {
      parentCategory = std::string(role);
      description.clear();
    }
    auto found = known_.find(thread.id);
    if (found != known_.end() && found->second.startTime != thread.startTime) {
      known_.erase(found);  // the id now names a later thread
      found = known_.end();
    }
    if (found == known_.end()) {
      known_.emplace(thread.id, KnownThread{thread.startTime, std::move(description), std::move(parentCategory), 0});
    } else {
      if (!description.empty()) found->second.description = std::move(description);
      if (!parentCategory.empty()) found->second.parentCategory = std::move(parentCategory);
    }
  }
}

void Monitor::refreshThreads() {
  if (refreshes_++ % kRescanEvery == 0 || rescanSoon_) {
    rescanSoon_ = false;
    rescan();
  }
  samples_.clear();
  for (auto it = known_.begin(); it != known_.end();) {
    const std::optional<std::int64_t> cpu = source_->cpuNanos(it->first);
    if (!cpu || *cpu < it->second.lastCpu) {
      // Ended; a reading below the last one means the id already names a later thread, which the
      // next refresh lists with its own start time.
      if (cpu) rescanSoon_ = true;
      it = known_.erase(it);
      continue;
    }
    it->second.lastCpu = *cpu;
    samples_.push_back(ThreadSample{it->first, it->second.startTime, *cpu, &it->second});
    ++it;
  }
}

void Monitor::sample() {
  std::lock_guard samplingLock(sampling_);
  refreshThreads();
  const memory::Report snapshot = memory::report(memory::ReportOptions{0, true});
  const std::int64_t t = trace::now();
  MemorySample memorySample;
  for (int c = 0; c < memory::kCategoryCount; ++c) {
    memorySample.categoryPeak[static_cast<std::size_t>(c)] = snapshot.categories[c].heap.windowPeak;
  }
  memorySample.mapped = snapshot.mappedBytes;
  memorySample.footprint = snapshot.footprintBytes >= 0 ? snapshot.footprintBytes : snapshot.residentBytes;
  memorySample.untracked = snapshot.untrackedBytes;
  if (trace::recording()) {
    std::string args;
    for (int c = 0; c < memory::kCategoryCount; ++c) {
      const std::int64_t peak = memorySample.categoryPeak[static_cast<std::size_t>(c)];
      if (peak != 0) appendJsonNumber(args, memory::categoryName(static_cast<memory::Category>(c)), static_cast<double>(peak) / 1e6);
    }
    appendJsonNumber(args, "untracked", static_cast<double>(memorySample.untracked) / 1e6);
    trace::counter("memory MB", std::move(args));
  }

  std::lock_guard lock(data_);
  const std::uint64_t n = recording_.times.size();
  recording_.times.push_back(t);
  recording_.memory.push_back(memorySample);
  recording_.switches.push_back(-1);
  for (const ThreadSample& thread : samples_) {
    const auto key = std::make_pair(thread.osThreadId, thread.startTime);
    auto found = seriesOf_.find(key);
    if (found == seriesOf_.end()) {
      ThreadSeries series;
      series.osThreadId = thread.osThreadId;
      series.startTime = thread.startTime;
      series.firstSample = n;
      recording_.threads.push_back(std::move(series));
      found = seriesOf_.emplace(key, recording_.threads.size() - 1).first;
    }
    ThreadSeries& series = recording_.threads[found->second];
    if (!thread.known->description.empty()) series.name = thread.known->description;
    if (!thread.known->parentCategory.empty()) series.parentCategory = thread.known->parentCategory;
    const std::int64_t last = series.cpuNanos.empty() ? 0 : series.cpuNanos.back();
    series.cpuNanos.resize(n - series.firstSample, last);  // the samples that missed the thread
    series.cpuNanos.push_back(thread.cpuNanos);
  }
}

}  // namespace tessaro::audio_engine::core::cpu
