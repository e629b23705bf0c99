#pragma once
// The model that every section of the CPU view shares: thread views, time bins, CPU attribution
// and kind statistics. Internal to the CPU view's sources.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/cpu/cpu_recording.h"
#include "engine/core/profile/cpu_view.h"
#include "engine/core/profile/trace_report.h"

namespace tessaro::audio_engine::profile::cpuview {

// The CPU view's categories, in report order; core::cpu::categoryOf gives no other name.
inline constexpr const char* kCategories[] = {"render", "effects", "stretch", "rubberband", "premix",
                                              "decode", "pool", "writer", "other"};
inline constexpr std::size_t kCategoryCount = std::size(kCategories);
// The index of an exact match in kCategories; kCategoryCount for any other name.
std::size_t categoryIndex(std::string_view name);
// The name a thread without one gets from its category.
std::string libraryName(std::string_view category);

struct BinGrid {
  double duration = 0.0;  // seconds
  std::uint64_t count = 0;
  double width = 0.0;  // duration / count
};

struct CpuPoint {
  double time = 0.0;
  double cpu = 0.0;    // the thread's cumulative CPU seconds then
  bool exact = false;  // a span boundary or a mark, not a monitor sample
};

struct ThreadView {
  std::uint64_t osThreadId = 0;
  std::int32_t traceThreadId = 0;  // 0 when the trace does not know the thread
  std::string name;
  std::string category;
  std::vector<CpuPoint> points;
  std::vector<const Span*> tasks;  // top-level spans
  double parked = 0.0;
  std::vector<double> cpuBins;
  std::vector<double> taskBins;
  double seconds = 0.0;
  double inTasks = 0.0;
  double spin = 0.0;
  double untraced = 0.0;
  double peak = 0.0;
};

struct KindStats {
  std::string name;
  std::uint64_t count = 0;
  double cpu = 0.0;
  double wall = 0.0;
  double spinAfter = 0.0;
  double spinAfterCount = 0.0;
  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<std::string> keys;  // of the kind's first span
};

// Everything the sections read, built once by analyze.
struct Analysis {
  Analysis(const core::cpu::Recording& r, const Trace& t, const Machine& m) : recording(r), trace(t), machine(m) {}

  const core::cpu::Recording& recording;
  const Trace& trace;
  const Machine& machine;
  BinGrid bins;
  std::vector<ThreadView> views;
  std::unordered_map<std::int32_t, std::size_t> viewOfTrace;  // trace thread index -> view
  std::vector<KindStats> kinds;
  std::unordered_map<std::string, std::size_t> kindOf;  // span name -> kind index
  std::vector<const Span*> renderTasks;
  std::uint64_t migrations = 0;
  std::uint64_t boundaries = 0;
  double total = 0.0;
  double snapshotSeconds = 0.0;

  const KindStats& kindOfSpan(const Span& span) const { return kinds[kindOf.at(span.name)]; }
  const ThreadView* viewOfThread(std::int32_t traceThread) const {
    const auto found = viewOfTrace.find(traceThread);
    return found != viewOfTrace.end() ? &views[found->second] : nullptr;
  }
};

// Adds amount, spread evenly over [a, b] (an instant when a >= b), to the bins; returns what
// landed inside the profile.
double spread(double amount, double a, double b, std::vector<double>& bins, const BinGrid& grid);
// Moves what exceeds one core's worth of a bin on into the following bins; what is left at the end
// stays in the last.
void clampToBinWidth(std::vector<double>& bins, const BinGrid& grid);
// The spans that no earlier-starting span encloses: sorted by start (equal starts: later end first),
// each kept when it starts at or after the end of the last kept one.
std::vector<const Span*> topLevelSpans(std::vector<const Span*> spans);

// Tables (cpu_view_tables.cpp).
std::vector<std::string> spanKeys(const Span& span);
// A span's integer argument of that name: an inline argument first, then a member of args.
std::optional<std::int64_t> spanNumber(const Span& span, std::string_view name);
std::int64_t kindValue(const Span& span, const std::vector<std::string>& keys, std::size_t i);
// Nearest rank of sorted values; 0 for none.
double percentile(const std::vector<double>& sorted, double p);
nlohmann::json binPercents(const std::vector<double>& bins, const BinGrid& grid);
nlohmann::json describeSpan(const Analysis& analysis, const Span& span);
nlohmann::json categoriesTable(const Analysis& analysis);
// The listed views in report order, as indexes into analysis.views.
std::vector<std::size_t> listedThreads(const Analysis& analysis);
nlohmann::json threadsTable(const Analysis& analysis, const std::vector<std::size_t>& listed);
nlohmann::json kindsTable(const Analysis& analysis);
// The "tasks" columns; fills nodes with the first notes of the listed tasks.
nlohmann::json tasksTable(const Analysis& analysis, const std::vector<std::size_t>& listed, nlohmann::json& nodes);
nlohmann::json slowestTable(const Analysis& analysis);

// Waste and memory (cpu_view_sections.cpp).
double megabytes(std::int64_t bytes);
nlohmann::json waste(const Analysis& analysis);
nlohmann::json memory(const core::cpu::Recording& recording, double origin);

}  // namespace tessaro::audio_engine::profile::cpuview
