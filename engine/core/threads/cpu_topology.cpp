/*
 * Builds a map with one class letter per processor from small sysfs text files, and answers
 * counting questions from it. The sources are tried in turn: the hybrid lists, then the
 * capacities, and if both decline, one class for the whole machine. A source writes letters once
 * it knows that it can tell classes apart, so one that declines leaves the map as it was for the
 * next. The functions at the end measure the calling thread and what measuring it costs.
 */
#include "engine/core/threads/cpu_topology.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/threads/processor_affinity.h"

namespace tessaro::audio_engine::core {
namespace {

// An empty file gives nullopt like a missing one, while a file holding a bare newline gives an
// empty string.
std::optional<std::string> readFirstLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

// A kernel CPU list such as "0-3,8,10-11"; nullopt when it does not parse.
std::optional<std::vector<std::int32_t>> parseCpuList(std::string_view text) {
  std::vector<std::int32_t> cpus;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // An empty list is a valid answer with no processors, unlike text that does not parse.
  if (text.empty()) return cpus;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string item(text.substr(0, comma));
    int first = 0;
    int last = 0;
    char dash = 0;
    char extra = 0;
    // The number of fields read tells the forms apart: "8" gives 1 and "0-3" gives 3, while "8x"
    // gives 2 and "0-3x" gives 4. An empty item, as after a trailing comma, gives EOF and is
    // refused too.
    const int fields = std::sscanf(item.c_str(), "%d%c%d%c", &first, &dash, &last, &extra);
    if (fields == 1) {
      last = first;
    } else if (fields != 3 || dash != '-' || last < first) {
      return std::nullopt;
    }
    // Caps one range at 65537 processors, so a damaged line cannot make the loop below add
    // billions.
    if (first < 0 || last - first > 65536) return std::nullopt;
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return cpus;
}

std::optional<std::vector<std::int32_t>> readCpuList(const std::filesystem::path& path) {
  const std::optional<std::string> line = readFirstLine(path);
  if (!line) return std::nullopt;
  return parseCpuList(*line);
}

// Indices past the end of classes are skipped, as a list may name more processors than the
// caller's count covers.
void mark(std::string& classes, const std::vector<std::int32_t>& cpus, char letter) {
  for (std::int32_t cpu : cpus) {
    if (cpu < static_cast<std::int32_t>(classes.size())) classes[static_cast<std::size_t>(cpu)] = letter;
  }
}

// Intel hybrid parts list their performance and efficiency cores as two PMU devices.
bool readHybridLists(const std::filesystem::path& root, std::string& classes) {
  const auto performance = readCpuList(root / "devices/cpu_core/cpus");
  const auto efficiency = readCpuList(root / "devices/cpu_atom/cpus");
  // Both lists must name a processor before a letter is written. Processors in neither list keep
  // their '?'.
  if (!performance || !efficiency || performance->empty() || efficiency->empty()) return false;
  mark(classes, *performance, 'P');
  mark(classes, *efficiency, 'E');
  return true;
}

// Asymmetric parts elsewhere report a capacity per processor; the largest one is the performance class.
bool readCapacities(const std::filesystem::path& root, std::string& classes) {
  // Held back until the highest value is known; an empty entry had no readable capacity and keeps
  // its '?'.
  std::vector<std::optional<long>> capacities(classes.size());
  long lowest = 0;
  long highest = 0;
  bool any = false;
  for (std::size_t cpu = 0; cpu < classes.size(); ++cpu) {
    const auto line = readFirstLine(root / ("devices/system/cpu/cpu" + std::to_string(cpu)) / "cpu_capacity");
    if (!line) continue;
    char* end = nullptr;
    const long capacity = std::strtol(line->c_str(), &end, 10);
    if (end == line->c_str()) continue;
    capacities[cpu] = capacity;
    lowest = any ? std::min(lowest, capacity) : capacity;
    highest = any ? std::max(highest, capacity) : capacity;
    any = true;
  }
  // Equal capacities tell no classes apart. With 446, 871 and 1024, the processors at 1024 become
  // 'P' and both other groups 'E'.
  if (!any || lowest == highest) return false;
  for (std::size_t cpu = 0; cpu < classes.size(); ++cpu) {
    if (capacities[cpu]) classes[cpu] = *capacities[cpu] == highest ? 'P' : 'E';
  }
  return true;
}

std::atomic<std::int64_t> probeSink{0};

std::int32_t hardwareConcurrency() {
  const unsigned count = std::thread::hardware_concurrency();
  return static_cast<std::int32_t>(count);
}

}  // namespace

CpuTopology readCpuTopology(const std::filesystem::path& sysfsRoot, std::int32_t logical) {
  CpuTopology topology;
  // The standard library may report 0 processors when it cannot tell; classes is then empty and
  // both counts are 0.
  topology.logical = std::max<std::int32_t>(logical, 0);
  topology.classes.assign(static_cast<std::size_t>(topology.logical), '?');
  if (!readHybridLists(sysfsRoot, topology.classes) && !readCapacities(sysfsRoot, topology.classes)) {
    topology.classes.assign(static_cast<std::size_t>(topology.logical), 'P');
  }
  topology.performance = static_cast<std::int32_t>(std::count(topology.classes.begin(), topology.classes.end(), 'P'));
  topology.efficiency = static_cast<std::int32_t>(std::count(topology.classes.begin(), topology.classes.end(), 'E'));
  return topology;
}

std::int32_t countPhysicalCores(const std::filesystem::path& sysfsRoot, const std::vector<std::int32_t>& processors) {
  const std::set<std::int32_t> wanted(processors.begin(), processors.end());
  std::error_code error;
  // Threads of one core list the same siblings, so the set holds one entry per core: cpu0 and cpu4
  // both reading "0,4" count once.
  std::set<std::vector<std::int32_t>> cores;
  for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot / "devices/system/cpu", error)) {
    const std::string name = entry.path().filename().string();
    // Passes cpu0 or cpu12 but not cpufreq or cpuidle, which sit in the same folder.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    auto siblings = readCpuList(entry.path() / "topology/core_cpus_list");
    // The older kernel name for the same list.
    if (!siblings) siblings = readCpuList(entry.path() / "topology/thread_siblings_list");
    if (!siblings || siblings->empty()) continue;
    if (wanted.empty() || std::any_of(siblings->begin(), siblings->end(), [&](std::int32_t cpu) { return wanted.count(cpu) != 0; })) {
      cores.insert(*siblings);
    }
  }
  return static_cast<std::int32_t>(cores.size());
}

const CpuTopology& cpuTopology() {
  static const CpuTopology topology = readCpuTopology("/sys", hardwareConcurrency());
  return topology;
}

std::int32_t allowedPerformanceProcessors() {
  const std::string& classes = cpuTopology().classes;
  std::int32_t count = 0;
  for (int cpu : platform::os::allowedProcessors()) {
    // An index beyond classes counts as well, and testing for it first keeps the lookup in range.
    if (static_cast<std::size_t>(cpu) >= classes.size() || classes[static_cast<std::size_t>(cpu)] != 'E') ++count;
  }
  return count;
}

std::int32_t currentProcessor() noexcept { return sched_getcpu(); }

std::int64_t threadCpuNanos() noexcept {
  timespec now{};
  // This clock advances while the thread runs on a processor, not while it sleeps.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return -1;
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double probeOverheadNanos() {
  // The first caller pays for the 4000 rounds; later calls return the stored mean.
  static const double overhead = [] {
    constexpr int rounds = 4000;
    std::int64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) sum += currentProcessor() + threadCpuNanos();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    probeSink.store(sum, std::memory_order_relaxed);  // keeps the calls from being removed
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / rounds;
  }();
  return overhead;
}

}  // namespace tessaro::audio_engine::core
