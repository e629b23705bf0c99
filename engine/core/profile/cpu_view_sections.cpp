// The CPU view's "waste" and "memory" sections.
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/core/memory/memory_account.h"
#include "engine/core/profile/cpu_view_model.h"

namespace tessaro::audio_engine::profile::cpuview {
namespace {

using json = nlohmann::json;

// Both limits only shorten lists that are already sorted. The totals and the per-category sums
// still count threads beyond the limit.
constexpr std::size_t kWasteThreads = 15;
constexpr std::size_t kAfterKinds = 8;

}  // namespace

// Uses decimal megabytes of 1e6 bytes and keeps one decimal, so 12,345,678 bytes becomes 12.3.
double megabytes(std::int64_t bytes) { return std::round(static_cast<double>(bytes) / 1e6 * 10) / 10; }

// Wasted time is the part of a "tso." thread's seconds that no task covers. A thread without that
// prefix adds to "libraries" if it has no tasks, and to neither figure if it has some.
json waste(const Analysis& analysis) {
  struct Wasted {
    const ThreadView* view;
    double seconds;
  };
  std::vector<Wasted> wasted;
  std::map<std::string, double> byCategory;
  double total = 0.0;
  double libraries = 0.0;
  const std::uint64_t monitor = analysis.recording.monitorThreadId;
  for (const ThreadView& view : analysis.views) {
    // A monitor id of 0 means there is none to exclude. Otherwise that thread is left out of both
    // the waste and the libraries figure.
    if (monitor != 0 && view.osThreadId == monitor) continue;
    if (view.name.starts_with("tso.")) {
      // A thread with 2.0 seconds and 1.4 in tasks wastes 0.6. The clamp keeps a thread whose task
      // time exceeds its seconds from lowering the totals.
      const double m = std::max(view.seconds - view.inTasks, 0.0);
      if (m > 0) {
        wasted.push_back({&view, m});
        byCategory[view.category] += m;
        total += m;
      }
    } else if (view.tasks.empty()) {
      libraries += view.seconds;
    }
  }
  std::stable_sort(wasted.begin(), wasted.end(), [](const Wasted& a, const Wasted& b) { return a.seconds > b.seconds; });
  // Dividing by the duration gives average cores: 3 wasted seconds in a 10 second recording are
  // 0.3 cores.
  const double duration = analysis.bins.duration;
  json categories = json::object();
  for (const auto& [category, seconds] : byCategory) categories[category] = roundTo(seconds, 0.0001);
  json threads = json::array();
  for (std::size_t i = 0; i < std::min(kWasteThreads, wasted.size()); ++i) {
    const Wasted& entry = wasted[i];
    // Here "share" is relative to this thread's own seconds, while the section's top-level "share"
    // is relative to the whole analysis.
    threads.push_back(json{{"name", entry.view->name},
                           {"category", entry.view->category},
                           {"seconds", roundTo(entry.seconds, 0.0001)},
                           {"share", entry.view->seconds > 0 ? roundTo(entry.seconds / entry.view->seconds, 0.001) : 0.0},
                           {"cores", roundTo(entry.seconds / duration, 0.0001)},
                           {"parked", roundTo(entry.view->parked, 0.001)}});
  }
  std::vector<const KindStats*> kinds;
  for (const KindStats& kind : analysis.kinds) kinds.push_back(&kind);
  // Sorts pointers and leaves analysis.kinds in place, because kindOf holds indexes into it.
  std::stable_sort(kinds.begin(), kinds.end(), [](const KindStats* a, const KindStats* b) { return a->spinAfter > b->spinAfter; });
  json afterKinds = json::array();
  for (std::size_t i = 0; i < std::min(kAfterKinds, kinds.size()); ++i) {
    // The limit applies before this test, so the list can hold fewer than kAfterKinds rows, or
    // none.
    if (kinds[i]->spinAfter >= 0.0001) {
      afterKinds.push_back(json{{"kind", kinds[i]->name}, {"seconds", roundTo(kinds[i]->spinAfter, 0.0001)}});
    }
  }
  return json{{"seconds", roundTo(total, 0.0001)},
              {"share", analysis.total > 0 ? roundTo(total / analysis.total, 0.0001) : 0.0},
              {"cores", roundTo(total / duration, 0.0001)},
              {"categories", std::move(categories)},
              {"threads", std::move(threads)},
              {"afterKinds", std::move(afterKinds)},
              {"libraries", roundTo(libraries, 0.0001)}};
}

// Builds parallel arrays in which entry i of each belongs to times[i]. Samples and times are
// paired by index, so differing lengths, like an empty recording, give an empty object.
json memory(const core::cpu::Recording& recording, double origin) {
  if (recording.memory.empty() || recording.memory.size() != recording.times.size()) return json::object();
  json times = json::array();
  json mapped = json::array();
  json footprint = json::array();
  json untracked = json::array();
  std::int64_t peakHeap = 0;
  std::int64_t peakFootprint = 0;
  for (std::size_t i = 0; i < recording.memory.size(); ++i) {
    const core::cpu::MemorySample& sample = recording.memory[i];
    // Recorded times are in nanoseconds and origin is in seconds: 2,500,000,000 with origin 1.0
    // becomes 1.5.
    times.push_back(roundTo(static_cast<double>(recording.times[i]) / 1e9 - origin, 0.0001));
    mapped.push_back(megabytes(sample.mapped));
    footprint.push_back(megabytes(sample.footprint));
    untracked.push_back(megabytes(sample.untracked));
    std::int64_t heap = 0;
    // The sum is taken within one sample, so peakHeap is the largest sum and not the sum of the
    // categories' peaks. Samples (5, 1) and (2, 6) give 8, although the two categories peak at 5
    // and 6.
    for (std::int64_t bytes : sample.categoryPeak) heap += bytes;
    peakHeap = i == 0 ? heap : std::max(peakHeap, heap);
    peakFootprint = i == 0 ? sample.footprint : std::max(peakFootprint, sample.footprint);
  }
  json categories = json::array();
  for (int c = 0; c < core::memory::kCategoryCount; ++c) {
    json values = json::array();
    std::int64_t peak = 0;
    for (const core::cpu::MemorySample& sample : recording.memory) {
      const std::int64_t bytes = sample.categoryPeak[static_cast<std::size_t>(c)];
      values.push_back(megabytes(bytes));
      peak = std::max(peak, bytes);
    }
    // A category that never rises above zero gets no row, so a row's position is not its category
    // number.
    if (peak <= 0) continue;
    const auto category = static_cast<core::memory::Category>(c);
    categories.push_back(json{{"name", core::memory::categoryName(category)},
                              {"peak", roundTo(static_cast<double>(peak) / 1e6, 0.1)},
                              {"estimated", core::memory::isEstimated(category)},
                              {"mb", std::move(values)}});
  }
  return json{{"times", std::move(times)},
              {"categories", std::move(categories)},
              {"mapped", std::move(mapped)},
              {"footprint", std::move(footprint)},
              {"untracked", std::move(untracked)},
              {"peakFootprint", megabytes(peakFootprint)},
              {"peakHeap", megabytes(peakHeap)}};
}

}  // namespace tessaro::audio_engine::profile::cpuview
