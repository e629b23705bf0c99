/*
 * Turns a monitor recording and a trace of the same stretch into one JSON report of CPU use.
 * analyze first fixes the bin grid, then makes a view per recorded thread and matches the trace's
 * threads to them by OS id. Spans and marks add exact CPU points to those views; attributeThread
 * turns the points into bins, and only then can spinAfterTasks use each view's tasks. The table
 * functions read the finished Analysis, which holds references to the inputs and pointers to the
 * trace's spans, so both inputs must stay alive and unchanged throughout.
 */
#include "engine/core/profile/cpu_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/cpu/cpu_category.h"
#include "engine/core/threads/cpu_topology.h"
#include "engine/core/profile/cpu_view_model.h"
#include "engine/core/profile/critical_path.h"

namespace tessaro::audio_engine::profile::cpuview {
namespace {

using json = nlohmann::json;

// Profiles of up to 10 s get bins of at most 5 ms; longer ones keep 2000 bins and widen them, so
// 60 s gives 30 ms bins.
constexpr double kBinSeconds = 0.005;
constexpr std::uint64_t kMostBins = 2000;

// The returned reference points into analysis.views and is valid only until the next view is
// added, as the vector may reallocate.
ThreadView& newView(Analysis& analysis, std::uint64_t osThreadId, std::string category) {
  ThreadView& view = analysis.views.emplace_back();
  view.osThreadId = osThreadId;
  view.category = std::move(category);
  return view;
}

void viewsFromRecording(Analysis& analysis, double origin) {
  const core::cpu::Recording& recording = analysis.recording;
  // Subtracting the trace's origin puts the samples on the spans' time axis, where those from
  // before the origin are negative.
  const auto sampleTime = [&](std::size_t i) { return static_cast<double>(recording.times[i]) / 1e9 - origin; };
  for (const core::cpu::ThreadSeries& series : recording.threads) {
    ThreadView& view =
        newView(analysis, series.osThreadId, core::cpu::categoryOf(series.name, series.parentCategory, series.module));
    view.name = !series.name.empty() ? series.name : libraryName(view.category);
    const std::size_t f = series.firstSample;
    // The thread is taken to have had no CPU time at the sample before it was first seen.
    if (f >= 1 && f - 1 < recording.times.size()) view.points.push_back({sampleTime(f - 1), 0.0, false});
    for (std::size_t k = 0; k < series.cpuNanos.size() && f + k < recording.times.size(); ++k) {
      view.points.push_back({sampleTime(f + k), static_cast<double>(series.cpuNanos[k]) / 1e9, false});
    }
  }
}

void viewsFromTrace(Analysis& analysis) {
  for (const TraceThread& thread : analysis.trace.threads) {
    // The newest view of the id: a later thread that got an ended one's id has the later series.
    std::size_t index = analysis.views.size();
    if (thread.osThreadId != 0) {
      for (std::size_t i = analysis.views.size(); i-- > 0;) {
        if (analysis.views[i].osThreadId == thread.osThreadId) {
          index = i;
          break;
        }
      }
    }
    if (index == analysis.views.size()) newView(analysis, thread.osThreadId, core::cpu::categoryOf(thread.osName, "", ""));
    ThreadView& view = analysis.views[index];
    view.traceThreadId = thread.index;
    if (!thread.osName.empty()) {
      view.name = thread.osName;
      view.category = core::cpu::categoryOf(thread.osName, "", "");
    } else if (view.name.empty()) {
      // Views from the recording already have a name by now, so the trace's own name reaches only
      // a view made in this function.
      view.name = thread.name;
    }
    analysis.viewOfTrace[thread.index] = index;
  }
}

struct Park {
  double time;
  double cpu;
};

// Each step between neighbouring points is CPU spread over the time between them. Steps between
// two exact points go to spin, others to untraced; taking the CPU of the top-level tasks off spin
// leaves what the thread burned outside them. The view's points must be complete and the grid set
// before the call.
void attributeThread(Analysis& analysis, ThreadView& view, const std::vector<const Span*>* spans) {
  const BinGrid& grid = analysis.bins;
  if (spans != nullptr && !spans->empty()) view.tasks = topLevelSpans(*spans);
  std::stable_sort(view.points.begin(), view.points.end(),
                   [](const CpuPoint& a, const CpuPoint& b) { return a.time < b.time; });
  // Inside the traced stretch only exact points count.
  double first = std::numeric_limits<double>::infinity();
  double last = -std::numeric_limits<double>::infinity();
  for (const CpuPoint& point : view.points) {
    if (point.exact) {
      first = std::min(first, point.time);
      last = std::max(last, point.time);
    }
  }
  // Monitor samples outside the exact points stay, so CPU before the first and after the last of
  // them is still counted. Without exact points the infinities make the test false and every
  // sample stays.
  std::erase_if(view.points, [&](const CpuPoint& p) { return !p.exact && p.time > first && p.time < last; });
  view.cpuBins.assign(grid.count, 0.0);
  view.taskBins.assign(grid.count, 0.0);
  // m is the highest reading so far, so a reading that falls back adds nothing: 1.0, 1.4, 1.3, 1.5
  // gives steps of 0.4, 0 and 0.1.
  double m = view.points.empty() ? 0.0 : view.points.front().cpu;
  for (std::size_t i = 1; i < view.points.size(); ++i) {
    const CpuPoint& q = view.points[i - 1];
    const CpuPoint& p = view.points[i];
    const double delta = std::max(p.cpu - m, 0.0);
    m = std::max(m, p.cpu);
    const double landed = spread(delta, q.time, p.time, view.cpuBins, grid);
    (q.exact && p.exact ? view.spin : view.untraced) += landed;
  }
  for (const Span* task : view.tasks) {
    if (!task->hasCpu()) continue;
    view.inTasks += spread(std::max(task->cpuEnd - task->cpuStart, 0.0), task->start, task->end, view.taskBins, grid);
  }
  view.spin = std::max(view.spin - view.inTasks, 0.0);
  clampToBinWidth(view.cpuBins, grid);
  clampToBinWidth(view.taskBins, grid);
  for (std::size_t b = 0; b < grid.count; ++b) {
    // Both series were spread and clamped on their own, so a bin's tasks can exceed its total CPU;
    // the cap keeps the task part within the whole.
    view.taskBins[b] = std::min(view.taskBins[b], view.cpuBins[b]);
    view.seconds += view.cpuBins[b];
    // The peak is in cores: 4 ms of CPU in a 5 ms bin is 0.8.
    view.peak = std::max(view.peak, view.cpuBins[b] / grid.width);
  }
}

// CPU a thread burns between finishing a task and either parking or starting its next task.
void spinAfterTasks(Analysis& analysis, const ThreadView& view, std::vector<Park> parks) {
  std::sort(parks.begin(), parks.end(),
            [](const Park& a, const Park& b) { return a.time != b.time ? a.time < b.time : a.cpu < b.cpu; });
  for (std::size_t i = 0; i < view.tasks.size(); ++i) {
    const Span& task = *view.tasks[i];
    if (!task.hasCpu()) continue;
    double limit = std::numeric_limits<double>::infinity();
    std::optional<double> cpuAt;
    if (i + 1 < view.tasks.size() && view.tasks[i + 1]->hasCpu()) {
      limit = view.tasks[i + 1]->start;
      cpuAt = view.tasks[i + 1]->cpuStart;
    }
    const auto park = std::lower_bound(parks.begin(), parks.end(), task.end,
                                       [](const Park& p, double t) { return p.time < t; });
    // A park at or after the task's end counts only when it comes strictly before the next task.
    // With 2.0 s of CPU at the end and 2.3 s at the park, the kind gains 0.3 s of spin.
    if (park != parks.end() && limit > park->time) cpuAt = park->cpu;
    // With neither a park nor a next task to read, the spin is unknown, so the task enters neither
    // the sum nor the count.
    if (!cpuAt) continue;
    KindStats& kind = analysis.kinds[analysis.kindOf.at(task.name)];
    kind.spinAfter += std::max(*cpuAt - task.cpuEnd, 0.0);
    kind.spinAfterCount += 1.0;
  }
}

json overhead(const Analysis& analysis) {
  const double traceSeconds =
      static_cast<double>(analysis.boundaries) * analysis.machine.boundaryNanoseconds / 1e9;
  const double share =
      analysis.total > 0 ? roundTo((analysis.snapshotSeconds + traceSeconds) / analysis.total, 0.000001) : 0.0;
  return json{{"boundaries", analysis.boundaries},
              {"boundaryNanoseconds", roundTo(analysis.machine.boundaryNanoseconds, 0.1)},
              {"traceSeconds", roundTo(traceSeconds, 0.0001)},
              {"snapshotSeconds", roundTo(analysis.snapshotSeconds, 0.0001)},
              {"share", share}};
}

}  // namespace

std::size_t categoryIndex(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    if (name == kCategories[i]) return i;
  }
  return kCategoryCount;
}

std::string libraryName(std::string_view category) {
  if (category == "effects") return "effects library";
  if (category == "rubberband") return "RubberBand helper";
  if (category == "decode") return "FFmpeg";
  return "unnamed";
}

double roundTo(double x, double step) {
  // Rounding makes r a whole number even when 1 / step misses it slightly in floating point. The
  // step must be small enough that r is at least 1; 0.1 gives r = 10 and turns 2.34 into 2.3.
  const double r = std::round(1.0 / step);
  return std::round(x * r) / r;
}

double spread(double amount, double a, double b, std::vector<double>& bins, const BinGrid& grid) {
  if (amount <= 0) return 0.0;
  if (a >= b) {
    if (a < 0 || a >= grid.duration) return 0.0;
    // Rounding in the division can give grid.count for an instant just below the end, hence the
    // limit.
    const auto bin = std::min(static_cast<std::uint64_t>(std::floor(a / grid.width)), grid.count - 1);
    bins[bin] += amount;
    return amount;
  }
  const double lo = std::max(a, 0.0);
  const double hi = std::min(b, grid.duration);
  if (hi <= lo) return 0.0;
  double added = 0.0;
  for (auto g = static_cast<std::uint64_t>(std::floor(lo / grid.width)); g < grid.count; ++g) {
    const double binStart = static_cast<double>(g) * grid.width;
    const double overlap = std::min(binStart + grid.width, hi) - std::max(binStart, lo);
    if (overlap <= 0) {
      if (hi <= binStart) break;
      continue;
    }
    const double share = amount / (b - a) * overlap;
    bins[g] += share;
    added += share;
  }
  return added;
}

void clampToBinWidth(std::vector<double>& bins, const BinGrid& grid) {
  double carry = 0.0;
  // With 5 ms bins, 8, 3 and 1 ms become 5, 5 and 2 ms: the sum is kept, and only the last bin can
  // end up above the width.
  for (double& bin : bins) {
    const double v = bin + carry;
    carry = std::max(v - grid.width, 0.0);
    bin = v - carry;
  }
  if (!bins.empty()) bins.back() += carry;
}

std::vector<const Span*> topLevelSpans(std::vector<const Span*> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const Span* a, const Span* b) {
    return a->start != b->start ? a->start < b->start : a->end > b->end;
  });
  std::vector<const Span*> kept;
  for (const Span* span : spans) {
    // Spans [0, 10], [2, 4] and [10, 12] leave the first and the last. The kept spans do not
    // overlap, so attributeThread counts no task CPU twice and spinAfterTasks can take the
    // following entry as the next task.
    if (kept.empty() || span->start >= kept.back()->end) kept.push_back(span);
  }
  return kept;
}

Machine machineOfThisProcess() {
  const core::CpuTopology& topology = core::cpuTopology();
  return Machine{static_cast<std::uint32_t>(topology.logical), static_cast<std::uint32_t>(topology.performance),
                 static_cast<std::uint32_t>(topology.efficiency), topology.classes, core::probeOverheadNanos()};
}

json analyze(const core::cpu::Recording& recording, const Trace& trace, const Machine& machine) {
  if (trace.spans.empty()) return json::object();
  double duration = 0.0;
  for (const Span& span : trace.spans) duration = std::max(duration, span.end);
  if (!recording.times.empty()) {
    duration = std::max(duration, static_cast<double>(recording.times.back()) / 1e9 - trace.origin);
  }
  if (duration <= 0) return json::object();

  Analysis analysis(recording, trace, machine);
  analysis.bins.duration = duration;
  analysis.bins.count = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(duration / kBinSeconds)), 1, kMostBins);
  // The width follows from the rounded-up count, so the bins cover the duration without a partial
  // one at the end: 12 ms gives 3 bins of 4 ms.
  analysis.bins.width = duration / static_cast<double>(analysis.bins.count);

  viewsFromRecording(analysis, trace.origin);
  viewsFromTrace(analysis);

  std::unordered_map<std::int32_t, std::vector<const Span*>> spansOf;
  for (const Span& span : trace.spans) {
    auto [kind, made] = analysis.kindOf.try_emplace(span.name, analysis.kinds.size());
    if (made) {
      KindStats& stats = analysis.kinds.emplace_back();
      stats.name = span.name;
      stats.keys = spanKeys(span);
    }
    KindStats& stats = analysis.kinds[kind->second];
    ++stats.count;
    stats.wall += span.end - span.start;
    stats.walls.push_back(span.end - span.start);
    if (span.core >= 0 && span.coreEnd != span.core) ++analysis.migrations;
    spansOf[span.thread].push_back(&span);
    if (span.hasCpu()) {
      stats.cpu += span.cpuEnd - span.cpuStart;
      stats.cpus.push_back(span.cpuEnd - span.cpuStart);
      analysis.boundaries += 2;
      // A span whose thread the trace does not list still counts towards its kind, but has no view
      // to receive its points.
      if (auto view = analysis.viewOfTrace.find(span.thread); view != analysis.viewOfTrace.end()) {
        analysis.views[view->second].points.push_back({span.start, span.cpuStart, true});
        analysis.views[view->second].points.push_back({span.end, span.cpuEnd, true});
      }
    }
  }

  std::unordered_map<std::int32_t, std::vector<Park>> parksOf;
  std::unordered_map<std::int32_t, double> pendingPark;
  for (const Mark& mark : trace.marks) {
    ++analysis.boundaries;
    if (mark.name == "park") parksOf[mark.thread].push_back({mark.time, mark.cpu});
    const auto view = analysis.viewOfTrace.find(mark.thread);
    if (view == analysis.viewOfTrace.end()) continue;
    ThreadView& v = analysis.views[view->second];
    v.points.push_back({mark.time, mark.cpu, true});
    if (mark.name == "park") {
      // Marks are paired in the order they are listed: a park at 1.0 and a wake at 1.5 add 0.5 s.
      // A second park replaces the pending one, and a wake without a pending park adds nothing.
      pendingPark[mark.thread] = mark.time;
    } else if (mark.name == "wake") {
      if (auto park = pendingPark.find(mark.thread); park != pendingPark.end()) {
        v.parked += mark.time - park->second;
        pendingPark.erase(park);
      }
    }
  }

  for (ThreadView& view : analysis.views) {
    const auto spans = view.traceThreadId != 0 ? spansOf.find(view.traceThreadId) : spansOf.end();
    attributeThread(analysis, view, spans != spansOf.end() ? &spans->second : nullptr);
  }
  for (const ThreadView& view : analysis.views) {
    if (view.tasks.empty()) continue;
    const auto parks = parksOf.find(view.traceThreadId);
    spinAfterTasks(analysis, view, parks != parksOf.end() ? parks->second : std::vector<Park>{});
  }
  for (const TraceThread& thread : trace.threads) {
    if (thread.name != "render") continue;
    const ThreadView* view = analysis.viewOfThread(thread.index);
    if (view != nullptr) analysis.renderTasks.insert(analysis.renderTasks.end(), view->tasks.begin(), view->tasks.end());
  }
  for (const ThreadView& view : analysis.views) {
    analysis.total += view.seconds;
    // An OS id of 0 stands for an unknown thread, so it must not match a monitor id that is also
    // 0.
    if (view.osThreadId != 0 && view.osThreadId == recording.monitorThreadId) analysis.snapshotSeconds = view.seconds;
  }

  const std::vector<std::size_t> listed = listedThreads(analysis);
  json nodes = json::array();
  json report = json::object();
  report["wall"] = roundTo(duration, 0.000001);
  report["bin"] = analysis.bins.width;
  report["cores"] = json{{"logical", machine.logical},
                         {"performance", machine.performance},
                         {"efficiency", machine.efficiency},
                         {"kinds", machine.kinds}};
  report["categories"] = categoriesTable(analysis);
  report["threads"] = threadsTable(analysis, listed);
  report["kinds"] = kindsTable(analysis);
  // tasksTable fills nodes while it builds its columns, so nodes can be moved into the report only
  // afterwards.
  report["tasks"] = tasksTable(analysis, listed, nodes);
  report["nodes"] = std::move(nodes);
  report["criticalPath"] = criticalPath(trace, duration, analysis.renderTasks,
                                        [&analysis](const Span& span) { return describeSpan(analysis, span); });
  report["memory"] = memory(recording, trace.origin);
  report["slowest"] = slowestTable(analysis);
  report["waste"] = waste(analysis);
  report["migrations"] = analysis.migrations;
  report["overhead"] = overhead(analysis);
  return report;
}

}  // namespace tessaro::audio_engine::profile::cpuview
