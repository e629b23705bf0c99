// The CPU view's tables: categories, threads, kinds, tasks, nodes and the slowest spans, and the
// description of one span that they and the render-wait section use.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/core/profile/cpu_view_model.h"

namespace tessaro::audio_engine::profile::cpuview {
namespace {

using json = nlohmann::json;

constexpr std::size_t kSlowest = 20;
// These two are the same 50 microsecond limit in different units. tasksTable compares spans in
// seconds but a row's mean in microseconds, so change them together.
constexpr double kTinySeconds = 0.00005;
constexpr double kTinyMicroseconds = 50;

// Recognises waits by name alone; slowestTable uses this to keep them from filling its list.
bool isWait(const std::string& name) { return name == "feed wait" || name.starts_with("wait"); }

std::int64_t micros(double seconds) { return std::llround(seconds * 1e6); }

}  // namespace

// Picks at most two integer arguments to stand for a span. Sorting comes before the cut, so the
// choice is alphabetical and does not depend on argument order: "track", "beat" and "block" leave
// "beat" and "block".
std::vector<std::string> spanKeys(const Span& span) {
  std::vector<std::string> keys;
  if (!span.argName1.empty()) keys.emplace_back(span.argName1);
  if (!span.argName2.empty()) keys.emplace_back(span.argName2);
  if (span.args.is_object()) {
    for (const auto& [name, value] : span.args.items()) {
      // The JSON library counts unsigned values as integers too, so both pass; floats, strings and
      // nested values do not.
      if (value.is_number_integer()) keys.push_back(name);
    }
  }
  std::sort(keys.begin(), keys.end());
  if (keys.size() > 2) keys.resize(2);
  return keys;
}

// The two fixed argument slots win over a JSON argument of the same name. An empty result means
// the number is absent, which callers can tell from a stored 0.
std::optional<std::int64_t> spanNumber(const Span& span, std::string_view name) {
  if (!span.argName1.empty() && span.argName1 == name) return span.argValue1;
  if (!span.argName2.empty() && span.argName2 == name) return span.argValue2;
  if (span.args.is_object()) {
    const auto found = span.args.find(name);
    if (found != span.args.end()) {
      // The unsigned test has to come first, because is_number_integer is also true for unsigned
      // values and would take them all.
      if (found->is_number_unsigned()) return static_cast<std::int64_t>(found->get<std::uint64_t>());
      if (found->is_number_integer()) return found->get<std::int64_t>();
    }
  }
  return std::nullopt;
}

// Gives the i-th key's value for a table column that needs a number in each row. A kind with fewer
// keys and a span without the argument both give 0.
std::int64_t kindValue(const Span& span, const std::vector<std::string>& keys, std::size_t i) {
  if (i >= keys.size()) return 0;
  return spanNumber(span, keys[i]).value_or(0);
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(std::ceil(static_cast<double>(sorted.size()) * p));
  const std::size_t index = rank == 0 ? 0 : rank - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

json binPercents(const std::vector<double>& bins, const BinGrid& grid) {
  json percents = json::array();
  // A bin holds seconds, so 0.05 in a bin 0.1 wide becomes 50 percent.
  for (double bin : bins) percents.push_back(static_cast<std::int64_t>(std::lround(bin / grid.width * 100)));
  return percents;
}

// Returns the span as separate fields plus one readable "text". A span "mix" with key beat = 12 on
// thread "render", ending on core 3, reads "mix beat 12, render, core 3". A name without a known
// kind simply gets no numbers.
json describeSpan(const Analysis& analysis, const Span& span) {
  json numbers = json::object();
  std::string text = span.name;
  const auto kind = analysis.kindOf.find(span.name);
  if (kind != analysis.kindOf.end()) {
    for (const std::string& key : analysis.kinds[kind->second].keys) {
      if (const auto value = spanNumber(span, key)) {
        numbers[key] = *value;
        text += " " + key + " " + std::to_string(*value);
      }
    }
  }
  const ThreadView* view = analysis.viewOfThread(span.thread);
  const std::string thread = view != nullptr ? view->name : std::string();
  if (!thread.empty()) text += ", " + thread;
  // A negative core means none was recorded. The test also has to precede the cast, which would
  // turn a negative value into a huge index.
  if (span.coreEnd >= 0) {
    text += ", core " + std::to_string(span.coreEnd);
    const auto processor = static_cast<std::size_t>(span.coreEnd);
    // A '?' marks a processor of unknown kind, and its letter is left out of the text.
    if (processor < analysis.machine.kinds.size() && analysis.machine.kinds[processor] != '?') {
      text += " ";
      text += analysis.machine.kinds[processor];
    }
  }
  json described = json::object();
  described["task"] = span.name;
  described["numbers"] = std::move(numbers);
  described["thread"] = thread;
  described["at"] = roundTo(span.start, 0.000001);
  described["wall"] = roundTo(span.end - span.start, 0.000001);
  described["core"] = static_cast<std::int64_t>(span.core);
  described["coreEnd"] = static_cast<std::int64_t>(span.coreEnd);
  // "cpu" and "node" are missing from the object when the span lacks them, so readers must check
  // for the key and not for a zero.
  if (span.hasCpu()) described["cpu"] = roundTo(span.cpuEnd - span.cpuStart, 0.000001);
  if (!span.notes.empty()) described["node"] = span.notes.front();
  described["text"] = std::move(text);
  return described;
}

// Adds the threads up by category. Each category gets a row in kCategories order, even when no
// thread belongs to it.
json categoriesTable(const Analysis& analysis) {
  struct CategoryStats {
    double seconds = 0, spin = 0, untraced = 0;
    std::vector<double> cores;
  };
  std::vector<CategoryStats> stats(kCategoryCount);
  for (CategoryStats& category : stats) category.cores.assign(analysis.bins.count, 0.0);
  for (const ThreadView& view : analysis.views) {
    const std::size_t index = categoryIndex(view.category);
    // Drops a thread whose category has no slot in the table, since the index would run past
    // stats.
    if (index >= kCategoryCount) continue;
    CategoryStats& category = stats[index];
    category.seconds += view.seconds;
    category.spin += view.spin;
    category.untraced += view.untraced;
    // Dividing seconds by the bin width gives cores in use: two threads that each fill a 0.1
    // second bin add up to 2.0, later written as 200. Each view needs at least bins.count entries
    // in cpuBins.
    for (std::size_t b = 0; b < analysis.bins.count; ++b) category.cores[b] += view.cpuBins[b] / analysis.bins.width;
  }
  json table = json::array();
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    const CategoryStats& category = stats[i];
    json cores = json::array();
    double peak = 0.0;
    for (double c : category.cores) {
      cores.push_back(static_cast<std::int64_t>(std::lround(c * 100)));
      peak = std::max(peak, c);
    }
    table.push_back(json{{"name", kCategories[i]},
                         {"seconds", roundTo(category.seconds, 0.0001)},
                         {"wallShare", roundTo(category.seconds / analysis.bins.duration, 0.0001)},
                         {"peakCores", roundTo(peak, 0.01)},
                         {"spin", roundTo(category.spin, 0.0001)},
                         {"untraced", roundTo(category.untraced, 0.0001)},
                         {"cores", std::move(cores)}});
  }
  return table;
}

// Returns indexes into analysis.views in display order. A position in this list is the thread
// number that tasksTable writes, so threadsTable and tasksTable must be given the same list.
std::vector<std::size_t> listedThreads(const Analysis& analysis) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < analysis.views.size(); ++i) {
    const ThreadView& view = analysis.views[i];
    // A thread with tasks stays however little time it used, because tasksTable can only refer to
    // listed threads.
    if (view.seconds >= 0.001 || !view.tasks.empty()) listed.push_back(i);
  }
  std::stable_sort(listed.begin(), listed.end(), [&](std::size_t a, std::size_t b) {
    const ThreadView& x = analysis.views[a];
    const ThreadView& y = analysis.views[b];
    const std::size_t cx = categoryIndex(x.category);
    const std::size_t cy = categoryIndex(y.category);
    // Groups threads by category order and puts the busiest first within a group.
    return cx != cy ? cx < cy : x.seconds > y.seconds;
  });
  return listed;
}

json threadsTable(const Analysis& analysis, const std::vector<std::size_t>& listed) {
  json table = json::array();
  for (std::size_t index : listed) {
    const ThreadView& view = analysis.views[index];
    json row = json{{"id", view.osThreadId},
                    {"tid", static_cast<std::int64_t>(view.traceThreadId)},
                    {"name", view.name},
                    {"category", view.category},
                    {"traced", !view.tasks.empty()},
                    {"seconds", roundTo(view.seconds, 0.0001)},
                    {"tasks", roundTo(view.inTasks, 0.0001)},
                    {"spin", roundTo(view.spin, 0.0001)},
                    {"parked", roundTo(view.parked, 0.0001)},
                    {"peak", roundTo(view.peak, 0.001)},
                    {"cpu", binPercents(view.cpuBins, analysis.bins)}};
    // An untraced thread has no "task" array at all, which keeps it apart from a traced thread
    // whose bins are zero.
    if (!view.tasks.empty()) row["task"] = binPercents(view.taskBins, analysis.bins);
    table.push_back(std::move(row));
  }
  return table;
}

// Rows keep the order of analysis.kinds, which the "kind" column of tasksTable indexes.
json kindsTable(const Analysis& analysis) {
  json table = json::array();
  for (const KindStats& kind : analysis.kinds) {
    // Sorts copies, since percentile needs ascending input and the analysis is const.
    std::vector<double> walls = kind.walls;
    std::vector<double> cpus = kind.cpus;
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    // The spin share compares spinning after the kind with the kind's own CPU time: 1 second after
    // 3 seconds of work gives 0.25.
    const double spinSum = kind.spinAfter + kind.cpu;
    table.push_back(json{{"name", kind.name},
                         {"keys", kind.keys},
                         {"count", kind.count},
                         {"cpu", roundTo(kind.cpu, 0.00001)},
                         {"wall", roundTo(kind.wall, 0.00001)},
                         {"wallP50", roundTo(percentile(walls, 0.5), 0.0000001)},
                         {"wallP95", roundTo(percentile(walls, 0.95), 0.0000001)},
                         {"wallMax", roundTo(walls.empty() ? 0.0 : walls.back(), 0.0000001)},
                         {"cpuP50", roundTo(percentile(cpus, 0.5), 0.0000001)},
                         {"cpuP95", roundTo(percentile(cpus, 0.95), 0.0000001)},
                         {"spinAfter", roundTo(kind.spinAfter, 0.00001)},
                         {"spinShare", spinSum > 0 ? roundTo(kind.spinAfter / spinSum, 0.0001) : 0.0}});
  }
  return table;
}

// Writes one array per column, all of the same length, so entry i across them is one row. Node
// names are appended to nodes and referred to by position; numbering starts at 0 here, so nodes
// must arrive empty.
json tasksTable(const Analysis& analysis, const std::vector<std::size_t>& listed, json& nodes) {
  struct Row {
    // Times are whole microseconds. In cpu and node, -1 means there is none.
    std::int64_t thread, kind, begin, wall, cpu, core, coreEnd, count, v1, v2, node;
  };
  std::vector<Row> rows;
  std::unordered_map<std::string, std::int64_t> nodeIndex;
  for (std::size_t row = 0; row < listed.size(); ++row) {
    const ThreadView& view = analysis.views[listed[row]];
    double previousEnd = -1.0;
    for (const Span* task : view.tasks) {
      std::int64_t node = -1;
      if (!task->notes.empty()) {
        // The map's size is read before the insertion, so a new name gets the next free index,
        // matching its place in nodes. A known name keeps its first index.
        const auto [found, made] = nodeIndex.try_emplace(task->notes.front(), static_cast<std::int64_t>(nodeIndex.size()));
        if (made) nodes.push_back(task->notes.front());
        node = found->second;
      }
      // The clamp keeps a slightly negative CPU difference from being read as the -1 that means no
      // CPU time.
      const double cpu = task->hasCpu() ? std::max(task->cpuEnd - task->cpuStart, 0.0) : -1.0;
      // Throws if the task's name has no kind, so kindOf must cover the tasks of the listed
      // threads.
      const std::size_t kindIndex = analysis.kindOf.at(task->name);
      const auto kind = static_cast<std::int64_t>(kindIndex);
      const auto thread = static_cast<std::int64_t>(row);
      if (!rows.empty()) {
        // Only the newest row can grow. Its mean wall time must be tiny too, so a 200 microsecond
        // span is never extended by the tiny ones after it.
        Row& last = rows.back();
        // A run of back-to-back tiny spans of one kind on one processor becomes one row.
        if (last.thread == thread && last.kind == kind && task->end - task->start < kTinySeconds &&
            static_cast<double>(last.wall) / static_cast<double>(last.count) < kTinyMicroseconds &&
            task->start - previousEnd < kTinySeconds && task->core == last.coreEnd && task->coreEnd == task->core &&
            node == last.node && cpu >= 0 && last.cpu >= 0) {
          // The merged wall time runs from the first start to the latest end and includes the
          // gaps: spans at 0 to 20 and 25 to 45 microseconds give wall 45 and count 2. The row
          // keeps the first span's v1 and v2.
          last.wall = micros(task->end) - last.begin;
          last.cpu += micros(cpu);
          ++last.count;
          previousEnd = task->end;
          continue;
        }
      }
      const std::vector<std::string>& keys = analysis.kinds[kindIndex].keys;
      // Wall is the difference of the rounded ends, so begin + wall lands on the rounded end. A
      // span from 10.4 to 12.6 microseconds becomes begin 10 and wall 3, not the 2 that rounding
      // its length would give.
      rows.push_back(Row{thread, kind, micros(task->start), micros(task->end) - micros(task->start),
                         cpu < 0 ? -1 : micros(cpu), task->core, task->coreEnd, 1, kindValue(*task, keys, 0),
                         kindValue(*task, keys, 1), node});
      previousEnd = task->end;
    }
  }
  json columns = json::object();
  // Copies one field of all rows, chosen by member pointer, into its own array.
  const auto column = [&](const char* name, std::int64_t Row::*member) {
    json values = json::array();
    for (const Row& row : rows) values.push_back(row.*member);
    columns[name] = std::move(values);
  };
  column("thread", &Row::thread);
  column("kind", &Row::kind);
  column("begin", &Row::begin);
  column("wall", &Row::wall);
  column("cpu", &Row::cpu);
  column("core", &Row::core);
  column("coreEnd", &Row::coreEnd);
  column("count", &Row::count);
  column("v1", &Row::v1);
  column("v2", &Row::v2);
  column("node", &Row::node);
  return columns;
}

// Ranks spans of all threads by wall time, without waits. Only the kept front part gets sorted,
// and spans of equal length have no fixed order.
json slowestTable(const Analysis& analysis) {
  std::vector<const Span*> spans;
  for (const Span& span : analysis.trace.spans) {
    if (!isWait(span.name)) spans.push_back(&span);
  }
  const std::size_t kept = std::min(kSlowest, spans.size());
  std::partial_sort(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(kept), spans.end(),
                    [](const Span* a, const Span* b) { return a->end - a->start > b->end - b->start; });
  json table = json::array();
  for (std::size_t i = 0; i < kept; ++i) table.push_back(describeSpan(analysis, *spans[i]));
  return table;
}

}  // namespace tessaro::audio_engine::profile::cpuview
