/*
 * Condenses a large JSON report into a small one by copying chosen members and adding up a few.
 * summarize goes through the report section by section and hands the CPU part to cpuTotals.
 * Lookups go through at, memberOr, copied and numberOr, so an absent member turns into null, a
 * default or a gap instead of an error. Arrays of named entries, such as kinds and categories,
 * become objects keyed by name, where a later entry replaces an earlier one of the same name.
 */
#include "engine/core/profile/profile_summary.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/profile/cpu_view.h"

namespace tessaro::audio_engine::profile::cpuview {
namespace {

using json = nlohmann::json;

// Returns a reference, so the fallback must outlive the call: one static null serves every lookup
// that fails. Looking up a member in that null gives null again, so calls can be chained.
const json& at(const json& object, const char* name) {
  static const json none;
  const auto found = object.find(name);
  return found != object.end() ? *found : none;
}

json memberOr(const json& object, const char* name, json fallback) {
  const auto found = object.find(name);
  return found != object.end() ? *found : std::move(fallback);
}

// A name the source lacks is left out of the result, not set to null.
json copied(const json& from, std::initializer_list<const char*> names) {
  json to = json::object();
  for (const char* name : names) {
    if (const auto found = from.find(name); found != from.end()) to[name] = *found;
  }
  return to;
}

// Adds the categories' core series index by index to get the load of the whole process, then takes
// peak and 95th percentile from that sum.
json cpuTotals(const json& report) {
  const json& categories = at(report, "categories");
  const double seconds = sumMember(categories, "seconds");
  const double wall = numberOr(report, "wall", 0);
  std::vector<double> cores;
  if (categories.is_array()) {
    for (const json& category : categories) {
      const auto series = category.find("cores");
      if (series == category.end() || !series->is_array()) continue;
      // Series may differ in length: the sum grows to the longest, and a shorter one adds nothing
      // to the later samples.
      if (series->size() > cores.size()) cores.resize(series->size(), 0.0);
      for (std::size_t i = 0; i < series->size(); ++i) {
        // Values are in percent of a core: 150 in one category and 50 in another at the same index
        // make 2.0 cores.
        if ((*series)[i].is_number()) cores[i] += (*series)[i].get<double>() / 100;
      }
    }
  }
  double peak = 0.0;
  double p95 = 0.0;
  if (!cores.empty()) {
    // Adding the categories' own peaks would be too high, since they need not coincide: [100, 0]
    // and [0, 100] together peak at 1.0, not 2.0.
    peak = *std::max_element(cores.begin(), cores.end());
    std::vector<double> sorted = cores;
    std::sort(sorted.begin(), sorted.end());
    // With 40 samples the index is 40 * 95 / 100 = 38, the second largest value.
    p95 = sorted[std::min(sorted.size() * 95 / 100, sorted.size() - 1)];
  }
  json byCategory = json::object();
  if (categories.is_array()) {
    for (const json& category : categories) {
      byCategory[category.value("name", std::string())] = copied(category, {"seconds", "peakCores", "spin", "untraced"});
    }
  }
  // Without a positive wall time the average is 0, which avoids dividing by zero. Peak and
  // percentile are rounded to two decimals, the average is not.
  return json{{"seconds", seconds},
              {"averageCores", wall > 0 ? seconds / wall : 0.0},
              {"peakCores", std::round(peak * 100) / 100},
              {"p95Cores", std::round(p95 * 100) / 100},
              {"inTasks", sumMember(at(report, "threads"), "tasks")},
              {"spin", sumMember(categories, "spin")},
              {"untraced", sumMember(categories, "untraced")},
              {"migrations", memberOr(report, "migrations", nullptr)},
              {"categories", std::move(byCategory)}};
}

}  // namespace

double numberOr(const json& value, std::string_view name, double fallback) {
  if (!value.is_object()) return fallback;
  const auto found = value.find(name);
  if (found == value.end() || !found->is_number()) return fallback;
  return found->get<double>();
}

double sumMember(const json& array, std::string_view name) {
  if (!array.is_array()) return 0.0;
  double sum = 0.0;
  for (const json& element : array) sum += numberOr(element, name, 0);
  return sum;
}

json summarize(const json& report, const json& run) {
  json summary = json{{"profile", 1}, {"run", run}};
  if (!report.is_object() || !report.contains("categories")) return summary;
  summary["machine"] = copied(report.value("cores", json::object()), {"logical", "performance", "efficiency"});
  summary["wall"] = numberOr(report, "wall", 0);
  summary["cpu"] = cpuTotals(report);
  json kinds = json::object();
  if (const auto found = report.find("kinds"); found != report.end() && found->is_array()) {
    for (const json& kind : *found) {
      // Works on a copy, since the report is const; the name moves out of the entry and becomes
      // its key.
      json entry = kind;
      entry.erase("name");
      entry.erase("keys");
      kinds[kind.value("name", std::string())] = std::move(entry);
    }
  }
  summary["kinds"] = std::move(kinds);
  summary["criticalPath"] = memberOr(report, "criticalPath", json::object());
  summary["waste"] = memberOr(report, "waste", json::object());
  summary["slowest"] = memberOr(report, "slowest", json::array());
  json threads = json::array();
  if (const auto found = report.find("threads"); found != report.end() && found->is_array()) {
    for (const json& thread : *found) threads.push_back(copied(thread, {"name", "category", "seconds", "tasks", "spin", "parked"}));
  }
  summary["threads"] = std::move(threads);
  json memory = json::object();
  if (const auto found = report.find("memory"); found != report.end() && found->is_object() && found->contains("categories")) {
    memory["peakFootprintMB"] = memberOr(*found, "peakFootprint", nullptr);
    memory["peakHeapMB"] = memberOr(*found, "peakHeap", nullptr);
    json categories = json::object();
    for (const json& category : at(*found, "categories")) {
      categories[category.value("name", std::string())] = memberOr(category, "peak", nullptr);
    }
    memory["categories"] = std::move(categories);
  }
  summary["memory"] = std::move(memory);
  summary["overhead"] = memberOr(report, "overhead", nullptr);
  return summary;
}

}  // namespace tessaro::audio_engine::profile::cpuview
